// Sealing: what seal() gives back only unseal() with the same key can open: this
// machine's when it has an id, else the account's own key in its data folder.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "platform/data_protection/data_protection.h"

namespace {

// Besides serving as the usual test id, this is the id the fixed seal in storedSealStillUnseals()
// was made with, so changing it breaks that test.
const std::string kMachine = "0123456789abcdef0123456789abcdef";

std::vector<std::byte> bytes(std::string_view s)
{
    std::vector<std::byte> out;
    for (char c : s)
        out.push_back(std::byte(c));
    return out;
}

// Passes the size along, so a NUL inside the data is kept; a view made from the bare pointer would
// end there.
std::vector<std::byte> bytesOf(const QByteArray &a)
{
    return bytes(std::string_view(a.constData(), std::size_t(a.size())));
}

QByteArray qbytes(const std::vector<std::byte> &v)
{
    return {reinterpret_cast<const char *>(v.data()), qsizetype(v.size())};
}

// Which key seals: this machine's as it is, a machine with an id, one without.
enum class Machine { This, WithId, WithoutId };

// Three cases for one setter: nullopt leaves the real id in force, a text replaces it, and an
// empty text stands for no id at all.
void useMachine(Machine m)
{
    switch (m) {
    case Machine::This: data_protection::setMachineIdForTesting(std::nullopt); break;
    case Machine::WithId: data_protection::setMachineIdForTesting(kMachine); break;
    case Machine::WithoutId: data_protection::setMachineIdForTesting(std::string()); break;
    }
}

// lstat() looks at a link itself and not at its target. On failure the result is mode_t(-1), which
// no value masked with 07777 can equal.
mode_t rights(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// A second instance: on a machine without an id, says it is ready, waits until
// the file named on its command line appears, seals "senha" and prints the seal
// in Base64. It watches for the file without sleeping, so that all the
// instances go within microseconds of each other.
int sealChild(const char *go)
{
    data_protection::setMachineIdForTesting(std::string());
    std::printf("ready\n");
    // Standard output is a pipe here and would be held in a buffer. Without the flush the parent
    // would wait for "ready" while this child waits for the file.
    std::fflush(stdout);
    struct stat st = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::stat(go, &st) != 0)
        if (std::chrono::steady_clock::now() > deadline)
            return 2;
    const auto sealed = data_protection::seal(bytes("senha"));
    if (!sealed) {
        std::printf("error: %s\n", data_protection::lastKeyError().c_str());
        return 1;
    }
    std::printf("%s\n", qbytes(*sealed).toBase64().constData());
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Machine)

class tst_DataProtection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void sealsDifferentlyEachTime();
    void rejects_data();
    void rejects();
    void otherMachineCannotUnseal();
    void storedSealStillUnseals();
    void keyFollowsTheMachineId();
    void accountKeyMadeOnce();
    void otherAccountCannotUnseal();
    void unsealMakesNoKey();
    void unusableKeyIsRefused_data();
    void unusableKeyIsRefused();
    void keyRightsDecideItsUse_data();
    void keyRightsDecideItsUse();
    void instancesAtOnceAgreeOnOneKey();

private:
    QString dataHome() const { return dir_->path() + QStringLiteral("/data"); }
    // Follows XDG_DATA_HOME as init() sets it, so changing that variable amounts to changing the
    // account.
    QString keyFile() const { return dataHome() + QStringLiteral("/Quintrel/sealing.key"); }
    QByteArray readKey() const;

    std::unique_ptr<QTemporaryDir> dir_;
};

// The data folder is named but not created: accountKeyMadeOnce() relies on seal() making it.
void tst_DataProtection::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
}

void tst_DataProtection::cleanup()
{
    data_protection::setMachineIdForTesting(std::nullopt);
    dir_.reset();
}

QByteArray tst_DataProtection::readKey() const
{
    QFile f(keyFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_DataProtection::roundTrip_data()
{
    QTest::addColumn<Machine>("machine");
    QTest::addColumn<QByteArray>("plain");
    const std::pair<const char *, Machine> machines[] = {
        {"this machine", Machine::This}, {"machine id", Machine::WithId}, {"no machine id", Machine::WithoutId}};
    const std::pair<const char *, QByteArray> plains[] = {{"empty", QByteArray()},
                                                          {"one byte", QByteArray("x")},
                                                          {"password", QByteArray("s3nh@ çom acentuação")},
                                                          {"with NUL", QByteArray("a\0b", 3)},
                                                          {"64 KiB", QByteArray(65536, 'p')}};
    // Three machines by five texts give 15 rows. The row for this machine takes whichever key the
    // real id, or its absence, leads to.
    for (const auto &[machineName, machine] : machines)
        for (const auto &[plainName, plain] : plains)
            QTest::addRow("%s, %s", machineName, plainName) << machine << plain;
}

void tst_DataProtection::roundTrip()
{
    QFETCH(Machine, machine);
    QFETCH(QByteArray, plain);
    useMachine(machine);
    const auto sealed = data_protection::seal(bytesOf(plain));
    QVERIFY2(sealed, data_protection::lastKeyError().c_str());
    // Holds for the empty text too, because a seal carries 4 bytes of magic, 24 of nonce and 16 of
    // tag besides the cipher text.
    QVERIFY(sealed->size() > std::size_t(plain.size()));
    // A text of a byte or two turns up in random bytes by chance; a longer one never should.
    if (plain.size() >= 8)
        QVERIFY(!qbytes(*sealed).contains(plain));
    const auto back = data_protection::unseal(*sealed);
    // Checked apart from the contents: for the empty text this is what tells a successful result
    // from a failure.
    QVERIFY(back);
    QCOMPARE(qbytes(*back), plain);
}

// The same text under the same key must give different seals, so that equal passwords cannot be
// recognised by their stored form. The nonce is what varies.
void tst_DataProtection::sealsDifferentlyEachTime()
{
    for (Machine m : {Machine::WithId, Machine::WithoutId}) {
        useMachine(m);
        const auto a = data_protection::seal(bytes("same"));
        const auto b = data_protection::seal(bytes("same"));
        QVERIFY(a && b);
        QVERIFY(*a != *b);
    }
}

void tst_DataProtection::rejects_data()
{
    QTest::addColumn<Machine>("machine");
    QTest::addColumn<int>("change"); // how the seal of "senha" is altered
    QTest::addColumn<bool>("form");  // whether it still has the form of a seal
    const std::pair<const char *, bool> changes[] = {{"empty", false},
                                                     {"cut by one byte", true},
                                                     {"magic changed", false},
                                                     {"nonce changed", true},
                                                     {"cipher text changed", true},
                                                     {"tag changed", true},
                                                     {"one byte added", true},
                                                     {"header only", false},
                                                     {"plain text", false},
                                                     {"magic of the other key", true}};
    for (Machine m : {Machine::WithId, Machine::WithoutId})
        for (int i = 0; i < int(std::size(changes)); ++i)
            QTest::addRow("%s, %s", m == Machine::WithId ? "machine id" : "no machine id", changes[i].first)
                << m << i << changes[i].second;
}

void tst_DataProtection::rejects()
{
    QFETCH(Machine, machine);
    QFETCH(int, change);
    QFETCH(bool, form);
    useMachine(machine);
    auto sealed = data_protection::seal(bytes("senha"));
    QVERIFY(sealed);
    auto &s = *sealed;
    switch (change) {
    case 0: s.clear(); break;
    case 1: s.pop_back(); break;
    case 2: s[0] ^= std::byte(1); break;
    case 3: s[4] ^= std::byte(1); break;
    case 4: s[4 + 24] ^= std::byte(0x80); break;
    case 5: s.back() ^= std::byte(1); break;
    case 6: s.push_back(std::byte(0)); break;
    case 7: s.resize(4 + 24 + 16 - 1); break;
    case 8: s = bytes("senha em texto puro, longa o bastante para parecer um selo"); break;
    case 9: s[2] = std::byte(s[2] == std::byte('L') ? 'A' : 'L'); break;
    }
    // Both keys at hand: the other key's magic must not open it either.
    useMachine(Machine::WithId);
    QVERIFY(data_protection::seal(bytes("x")));
    useMachine(Machine::WithoutId);
    QVERIFY(data_protection::seal(bytes("x")));
    for (Machine m : {Machine::WithId, Machine::WithoutId}) {
        useMachine(m);
        QVERIFY(!data_protection::unseal(s));
    }
    // An altered seal is still no plain text; bytes without a seal's head are.
    QCOMPARE(data_protection::looksSealed(s), form);
}

void tst_DataProtection::otherMachineCannotUnseal()
{
    data_protection::setMachineIdForTesting(kMachine);
    const auto sealed = data_protection::seal(bytes("senha"));
    QVERIFY(sealed);
    QVERIFY(data_protection::unseal(*sealed));
    data_protection::setMachineIdForTesting(std::string("fedcba9876543210fedcba9876543210"));
    QVERIFY(!data_protection::unseal(*sealed));
    // Known there as a seal that does not open, not taken for a plain text.
    QVERIFY(data_protection::looksSealed(*sealed));
    // A machine that has lost its id cannot open what its id sealed.
    data_protection::setMachineIdForTesting(std::string());
    QVERIFY(!data_protection::unseal(*sealed));
    QVERIFY(data_protection::looksSealed(*sealed));
    QVERIFY(!QFile::exists(keyFile()));
}

// A round trip shows just that seal() and unseal() agree with each other. This fixed seal also
// catches a change of format or key derivation made in both, which would leave passwords already
// stored unreadable.
void tst_DataProtection::storedSealStillUnseals()
{
    // A seal as stored before the account's key existed, made with kMachine's id.
    const QByteArray stored = QByteArray::fromBase64(
        "UVNMMQA3E9YOCZ2o/KjrxgkP3rzABzx64VepE1U0hiaxVXDb+gXSTox6HMuh3eZUKCItCNYvGIY=");
    data_protection::setMachineIdForTesting(kMachine);
    const auto back = data_protection::unseal(bytesOf(stored));
    QVERIFY(back);
    QCOMPARE(qbytes(*back), QByteArray("s3nh@ antiga"));
}

void tst_DataProtection::keyFollowsTheMachineId()
{
    // No id: the account's key seals, and still opens it once the machine has an id.
    data_protection::setMachineIdForTesting(std::string());
    const auto byAccount = data_protection::seal(bytes("conta"));
    QVERIFY2(byAccount, data_protection::lastKeyError().c_str());
    QCOMPARE(qbytes(*byAccount).left(4), QByteArray("QSA1"));
    data_protection::setMachineIdForTesting(kMachine);
    // The magic in the seal picks the key, not the id the machine has now; that is why this seal
    // opens after an id has appeared.
    QCOMPARE(qbytes(*data_protection::unseal(*byAccount)), QByteArray("conta"));
    // With an id the machine's key seals, and no key file is needed for it.
    QVERIFY(QFile::remove(keyFile()));
    // The key file has just been removed, so the check for it further down shows that sealing by
    // machine id does not bring it back.
    const auto byMachine = data_protection::seal(bytes("máquina"));
    QVERIFY(byMachine);
    QCOMPARE(qbytes(*byMachine).left(4), QByteArray("QSL1"));
    QVERIFY(!QFile::exists(keyFile()));
    QVERIFY(!data_protection::unseal(*byAccount)); // its key is gone
}

void tst_DataProtection::accountKeyMadeOnce()
{
    data_protection::setMachineIdForTesting(std::string());
    // Starts with no data folder at all, so seal() has to create the whole path, with rights that
    // keep other accounts out.
    QVERIFY(!QFile::exists(dataHome()));
    const auto first = data_protection::seal(bytes("senha"));
    QVERIFY2(first, data_protection::lastKeyError().c_str());
    const QByteArray key = readKey();
    QCOMPARE(key.size(), qsizetype(32));
    QCOMPARE(rights(keyFile()), mode_t(0600));
    QCOMPARE(rights(QFileInfo(keyFile()).path()), mode_t(0700));
    // Later seals and a second "instance" (a fresh read) keep that key.
    const auto second = data_protection::seal(bytes("outra"));
    QVERIFY(second);
    QCOMPARE(readKey(), key);
    QCOMPARE(qbytes(*data_protection::unseal(*first)), QByteArray("senha"));
    QCOMPARE(qbytes(*data_protection::unseal(*second)), QByteArray("outra"));
    // Only the key in the folder: nothing left of its making.
    QCOMPARE(QDir(QFileInfo(keyFile()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("sealing.key")});
}

void tst_DataProtection::otherAccountCannotUnseal()
{
    data_protection::setMachineIdForTesting(std::string());
    const auto sealed = data_protection::seal(bytes("senha"));
    QVERIFY(sealed);
    // Another data folder stands in for another account. Its own key is made first, so the refusal
    // comes from a wrong key and not from a missing one. The last check, back in the first folder,
    // shows that the seal itself was still good.
    const QByteArray mine = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->path() + QStringLiteral("/other")));
    QVERIFY(data_protection::seal(bytes("da outra"))); // that account's own key
    QVERIFY(!data_protection::unseal(*sealed));
    qputenv("XDG_DATA_HOME", mine);
    QVERIFY(data_protection::unseal(*sealed));
}

// A new key could not open an old seal, so unseal() must fail and name the missing file without
// making one.
void tst_DataProtection::unsealMakesNoKey()
{
    data_protection::setMachineIdForTesting(std::string());
    const auto sealed = data_protection::seal(bytes("senha"));
    QVERIFY(sealed);
    QVERIFY(QFile::remove(keyFile()));
    QVERIFY(!data_protection::unseal(*sealed));
    QVERIFY(!QFile::exists(keyFile()));
    QVERIFY(QString::fromStdString(data_protection::lastKeyError()).contains(keyFile()));
}

void tst_DataProtection::unusableKeyIsRefused_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("half-written key") << QStringLiteral("short");
    QTest::newRow("empty key file") << QStringLiteral("empty");
    QTest::newRow("key file too long") << QStringLiteral("long");
    QTest::newRow("key others may change") << QStringLiteral("writable");
    QTest::newRow("key is a link") << QStringLiteral("link");
    QTest::newRow("key is a folder") << QStringLiteral("folder");
    QTest::newRow("data folder is a file") << QStringLiteral("file folder");
    QTest::newRow("data folder others may change") << QStringLiteral("open folder");
}

void tst_DataProtection::unusableKeyIsRefused()
{
    QFETCH(QString, setup);
    const QString folder = QFileInfo(keyFile()).path();
    // The key file, except in the two setups where the folder itself is at fault.
    QString named = keyFile(); // what the message must name
    // Sets the rights explicitly, since those of a new file depend on the umask. A failed open, a
    // short write or a failed change of rights gives false.
    auto write = [](const QString &path, const QByteArray &data, QFile::Permissions rights) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.setPermissions(rights);
    };
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QDir().mkpath(folder));
    // The folder starts out private, so that in the setups about the file the file alone is the
    // reason for refusal.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A key is 32 bytes, so 16 stands for one half written and 33 for one byte too many. The
    // setups that test rights or the link use the right length, which leaves length out as a
    // cause.
    if (setup == QLatin1String("short"))
        QVERIFY(write(keyFile(), QByteArray(16, 'k'), owner));
    else if (setup == QLatin1String("empty"))
        QVERIFY(write(keyFile(), QByteArray(), owner));
    else if (setup == QLatin1String("long"))
        QVERIFY(write(keyFile(), QByteArray(33, 'k'), owner));
    else if (setup == QLatin1String("writable"))
        QVERIFY(write(keyFile(), QByteArray(32, 'k'), owner | QFile::WriteOther));
    else if (setup == QLatin1String("link")) {
        // The target is a well-formed private key, so being a link is all that can be held against
        // it.
        const QString elsewhere = dir_->path() + QStringLiteral("/planted.key");
        QVERIFY(write(elsewhere, QByteArray(32, 'k'), owner));
        QVERIFY(QFile::link(elsewhere, keyFile()));
    } else if (setup == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(keyFile()));
    else if (setup == QLatin1String("file folder")) {
        // The folder has to go before a file can take its name.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(write(folder, "not a folder", owner));
        named = folder;
    } else if (setup == QLatin1String("open folder")) {
        // Mode 0730: write access to a folder lets the group replace files in it, whatever the
        // rights of the files themselves.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::WriteGroup | QFile::ExeGroup));
        named = folder;
    }
    QFileInfo before(keyFile());
    // Stays null for a link, a folder or no key at all; the comparison after seal() is then
    // skipped.
    const QByteArray kept = before.isFile() && !before.isSymLink() ? readKey() : QByteArray();

    data_protection::setMachineIdForTesting(std::string());
    QVERIFY(!data_protection::seal(bytes("senha")));
    const QString why = QString::fromStdString(data_protection::lastKeyError());
    // The quotes matter: the folder's path is also the start of the key's path, and without the
    // closing quote a message about the key would pass for one about the folder.
    QVERIFY2(why.contains(QLatin1Char('\'') + named + QLatin1Char('\'')), qPrintable(why));
    // Never mended or replaced: what is there may be what sealed a stored password.
    if (!kept.isNull())
        QCOMPARE(readKey(), kept);
    if (setup == QLatin1String("link"))
        QVERIFY(QFileInfo(keyFile()).isSymLink());
    // The machine's own key goes on working meanwhile.
    data_protection::setMachineIdForTesting(kMachine);
    QVERIFY(data_protection::seal(bytes("senha")));
    // A successful seal() also clears the message the refusal left behind.
    QVERIFY(data_protection::lastKeyError().empty());
}

// Any access for the group or others rules the key out, even if it is just reading. The owner
// needs no write access, since a key is not rewritten once made.
void tst_DataProtection::keyRightsDecideItsUse_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("used");
    QTest::newRow("0644: all may read") << 0644 << false;
    QTest::newRow("0640: group may read") << 0640 << false;
    QTest::newRow("0604: others may read") << 0604 << false;
    QTest::newRow("0660: group may change") << 0660 << false;
    QTest::newRow("0600: private") << 0600 << true;
    QTest::newRow("0400: private, read only") << 0400 << true;
}

void tst_DataProtection::keyRightsDecideItsUse()
{
    QFETCH(int, mode);
    QFETCH(bool, used);
    data_protection::setMachineIdForTesting(std::string());
    const auto sealed = data_protection::seal(bytes("senha"));
    QVERIFY2(sealed, data_protection::lastKeyError().c_str());
    const QByteArray key = readKey();
    // The owner can still read the file in all of these modes, so a refusal comes from looking at
    // the rights and not from a failed open.
    QCOMPARE(::chmod(QFile::encodeName(keyFile()).constData(), mode_t(mode)), 0);

    const auto back = data_protection::unseal(*sealed);
    // Copied before the next seal(), which sets the message anew.
    const QString why = QString::fromStdString(data_protection::lastKeyError());
    const auto again = data_protection::seal(bytes("outra"));
    if (used) {
        QVERIFY2(back, qPrintable(why));
        QCOMPARE(qbytes(*back), QByteArray("senha"));
        QVERIFY(again);
        QCOMPARE(qbytes(*data_protection::unseal(*again)), QByteArray("outra"));
    } else {
        QVERIFY(!back);
        QVERIFY2(why.contains(QLatin1Char('\'') + keyFile() + QLatin1Char('\'')), qPrintable(why));
        // The number is formatted in base 8 after a fixed zero, so a mode of 0644, which is 420 in
        // decimal, has to appear as "(direitos 0644)".
        QVERIFY2(why.contains(QStringLiteral("(direitos 0%1)").arg(mode, 0, 8)), qPrintable(why));
        QVERIFY(!again); // and no other key made in its place
        QVERIFY(QString::fromStdString(data_protection::lastKeyError()).contains(keyFile()));
    }
    // Used or not, the key stays as it was: its bytes, its rights, alone in its folder.
    QCOMPARE(readKey(), key);
    QCOMPARE(int(rights(keyFile())), mode);
    QCOMPARE(QDir(QFileInfo(keyFile()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("sealing.key")});
}

// Eight processes without a machine id start with no key file and seal at once. If two of them
// made different keys, the one whose key was not kept would have sealed something nobody can open.
void tst_DataProtection::instancesAtOnceAgreeOnOneKey()
{
    constexpr int kInstances = 8;
    const QString go = dir_->path() + QStringLiteral("/go");
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < kInstances; ++i) {
        auto p = std::make_unique<QProcess>();
        // Starts this same test program in the child mode handled in main(). The children inherit
        // XDG_DATA_HOME, so they all compete for the same key file.
        p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--seal-child"), go});
        QVERIFY2(p->waitForStarted(10000), qPrintable(p->errorString()));
        children.push_back(std::move(p));
    }
    // All of them ready before any goes, so that they make the key at once.
    for (auto &p : children) {
        // Waits in steps of a second until a whole line is there or the child has ended. A child
        // that ended early then fails the comparison instead of hanging the test.
        while (!p->canReadLine() && p->state() == QProcess::Running)
            p->waitForReadyRead(1000);
        QCOMPARE(p->readLine(), QByteArray("ready\n"));
    }
    QFile goFile(go);
    // The file's existence is the signal; the children do not read it.
    QVERIFY(goFile.open(QIODevice::WriteOnly));
    goFile.close();
    QStringList seals;
    for (auto &p : children) {
        QVERIFY(p->waitForFinished(30000));
        const QByteArray out = p->readAllStandardOutput().trimmed();
        QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0, out.constData());
        seals << QString::fromLatin1(out);
    }
    // The parent opens every seal with the one key left in the folder, which works only if all the
    // children sealed with that key.
    data_protection::setMachineIdForTesting(std::string());
    for (const QString &s : seals) {
        const auto back = data_protection::unseal(bytesOf(QByteArray::fromBase64(s.toLatin1())));
        QVERIFY2(back, qPrintable(s));
        QCOMPARE(qbytes(*back), QByteArray("senha"));
    }
    // The losers of the race must also have cleared away whatever they wrote while trying to make
    // a key.
    QCOMPARE(QDir(QFileInfo(keyFile()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("sealing.key")});
}

int main(int argc, char **argv)
{
    // Checked before QCoreApplication and QTest see the arguments: a child seals once and ends
    // without running any tests.
    if (argc == 3 && std::strcmp(argv[1], "--seal-child") == 0)
        return sealChild(argv[2]);
    QCoreApplication app(argc, argv);
    tst_DataProtection test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_data_protection.moc"
