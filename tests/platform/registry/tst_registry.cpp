// TRegistry over the file store: value types, the store file on disk, damaged
// files, an account that may not write, and several instances at once.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "platform/system/exception.h"
#include "tests/common/busy_retry.h"
#include "tests/platform/registry/settings_values.h"

using namespace registry_store;
using settings_values::kKey;
using settings_values::kNames;

namespace {

// Copies by length, so NUL bytes inside or at the end of the array survive. A negative char such
// as '\xff' becomes the byte 0xff.
std::vector<std::byte> bytes(const QByteArray &a)
{
    std::vector<std::byte> out;
    for (char c : a)
        out.push_back(std::byte(c));
    return out;
}

// A file that is missing or cannot be opened gives the same empty array as an empty file, so
// callers that need the difference check for existence first.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders as needed and replaces what was there. A failed check here marks the
// test as failed but returns just from this function, so the calling test still runs on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Gives the permission bits of what the path leads to, following a link. The mask 07777 keeps the
// sticky bit, so 01777 and 0777 stay apart; -1 means that stat failed.
int mode(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The store as a second instance would see it, bypassing TRegistry.
std::optional<Hive> parsedStore(const QString &file)
{
    // Reads without taking the store's lock, so it may run while another process is saving. The
    // text is kept in a variable because the string_view given to parse merely borrows it.
    const QByteArray text = readFile(file);
    auto r = parse(std::string_view(text.constData(), std::size_t(text.size())), "HKEY_LOCAL_MACHINE");
    return r.hive;
}

// Drops the last byte, taken to be the terminating NUL: the three bytes of "80\0" give "80". It is
// therefore meant for string values that were stored with their NUL. A null pointer or empty data
// gives an empty string.
QString text(const Value *v)
{
    if (!v || v->data.empty())
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(v->data.data()), qsizetype(v->data.size() - 1));
}

// Value i of the table.
QString stored(const Key *k, int i) { return text(k->find(kNames[i].toStdString())); }

QString stored(TRegistry &reg, int i) { return reg.ReadString(kNames[i]); }

// Reading the output also empties it, so a second call for the same process would show the exit
// code without the text. What the helper writes to standard error is forwarded and does not appear
// here.
QString outputOf(QProcess *p)
{
    return QStringLiteral("exit %1: %2").arg(p->exitCode()).arg(QString::fromUtf8(p->readAllStandardOutput()));
}

} // namespace

// Qt Test calls the private slots as tests, with init() before each test and before each row that
// a _data slot supplies. Every run therefore starts with an empty configuration folder. The tests
// reach the store by three ways: TRegistry in this process, the parser straight on the file, and
// helper processes that stand for other instances.
class tst_Registry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void readString_data();
    void readString();
    void writesEveryType_data();
    void writesEveryType();
    void firstOpenCreatesTheKey();
    void openWithoutCreate();
    void keepsTheStorePrivate();
    void writeRefusedWithoutKey();
    void damagedFile_data();
    void damagedFile();
    void accountThatCannotWrite_data();
    void accountThatCannotWrite();
    void untrustedStore_data();
    void untrustedStore();
    void heldKeyIsReportedNotWaitedFor();
    void concurrentSavesStayWhole();
    void concurrentWritersKeepEachOthersValues();
    void killedMidSave_data();
    void killedMidSave();

private:
    // Just builds the path; nothing is created. It has to agree with the XDG_CONFIG_HOME that
    // init() and startHelper() set, or the tests would look at a different file from the one the
    // store uses.
    QString storeFile() const { return dir_->path() + QStringLiteral("/config/Quintrel/HKEY_LOCAL_MACHINE.reg"); }
    void setRaw(const Value &v);
    QProcess *startHelper(const QStringList &args, bool unprivileged = false);
    // Readies the folders for the helper run as the operator; false when it cannot run.
    bool prepareOperator();
    // Makes a path the operator's (as root: "nobody"'s), without following a link.
    void giveToOperator(const QString &path);

    std::unique_ptr<QTemporaryDir> dir_;
    // Declared after dir_, so it is destroyed first: a helper still running is killed before its
    // folder is removed.
    std::vector<std::unique_ptr<QProcess>> helpers_;
};

void tst_Registry::init()
{
    // Ends the helpers left over from the previous test, for instance after a failed check, before
    // the next line deletes the folder they work in.
    helpers_.clear();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The store code in this process finds its folder through this variable, so it has to be set
    // before a test opens a key. Without it the tests would touch the settings of the account that
    // runs them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path() + QStringLiteral("/config")));
}

// Stores the type and bytes exactly as given, which the typed Write methods of TRegistry cannot
// do; a string without its NUL is one such case. The opened key is a local, so it is gone by the
// time the caller opens the store itself.
void tst_Registry::setRaw(const Value &v)
{
    auto r = openKey("HKEY_LOCAL_MACHINE", "Software\\Quintrel", true);
    QVERIFY(r.key);
    QVERIFY(r.key->set(v));
}

// Returns at once, without waiting for the start. The test class keeps ownership, and the pointer
// is good until the next init().
QProcess *tst_Registry::startHelper(const QStringList &args, bool unprivileged)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->path() + QStringLiteral("/config"));
    // The helper builds a QApplication with line edits, which needs a platform plugin; this one
    // works without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p->setProcessEnvironment(env);
    // Tests compare standard output to the letter, so Qt's warnings on standard error must not be
    // mixed into it.
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString helper = QStringLiteral(QUINTREL_STORE_HELPER);
    // For an ordinary account the flag changes nothing, since file modes already bind it and the
    // helper can run as that same account.
    if (unprivileged && ::geteuid() == 0) {
        // File modes do not stop root: the helper runs as an account without rights.
        p->start(QStringLiteral("setpriv"),
                 QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                             QStringLiteral("--clear-groups"), helper} +
                     args);
    } else {
        p->start(helper, args);
    }
    // The process lives on the heap, so pointers handed out earlier stay valid when the vector
    // grows.
    helpers_.push_back(std::move(p));
    return helpers_.back().get();
}

bool tst_Registry::prepareOperator()
{
    // The outer folder comes first because the second lies inside it. A QTemporaryDir is open to
    // its owner alone, so without 0755 on both levels another account could not reach the store at
    // all, and the tests would see the wrong failure.
    for (const QString &d : QStringList{dir_->path(), dir_->path() + QStringLiteral("/config")}) {
        QDir().mkpath(d);
        ::chmod(QFile::encodeName(d).constData(), 0755);
    }
    // A trial run is the check: it fails when setpriv is missing or cannot switch accounts, and
    // when the other account cannot reach the helper's program. Callers then skip the test instead
    // of failing it.
    QProcess *probe = startHelper({QStringLiteral("probe")}, true);
    return probe->waitForFinished(30000) && probe->readAllStandardOutput() == "ok\n";
}

void tst_Registry::giveToOperator(const QString &path)
{
    // Without root the helper runs as this very account, which already owns what the test made.
    if (::geteuid() != 0)
        return;
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    QCOMPARE(::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
}

void tst_Registry::readString_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");

    // The data is passed with an explicit length where NULs matter, because QByteArray built from
    // a bare literal stops at the first NUL. "8080\0" with length 5 keeps its terminator.
    const auto row = [](const char *tag, bool present, uint type, const QByteArray &data, const char *expected,
                        const char *error) {
        QTest::newRow(tag) << present << type << data << QString::fromUtf8(expected) << QString::fromUtf8(error);
    };
    row("string", true, REG_SZ, QByteArray("8080\0", 5), "8080", "");
    row("non-ASCII string", true, REG_SZ, QByteArray("Configurações\0"), "Configurações", "");
    // Of the 13 bytes, the first 7 are "C:\Zope" and the eighth is a NUL, so reading ends there
    // and "lixo" never shows.
    row("NUL inside: read up to it", true, REG_SZ, QByteArray("C:\\Zope\0lixo\0", 13), "C:\\Zope", "");
    row("string without its NUL", true, REG_SZ, QByteArray("abc"), "abc", "");
    row("expandable string, unexpanded", true, REG_EXPAND_SZ, QByteArray("%HOME%\\z2.py\0", 13), "%HOME%\\z2.py", "");
    row("missing value", false, REG_SZ, {}, "", "");
    row("empty string data", true, REG_SZ, {}, "", "");
    // No data reads as an empty string even for a binary value, while the two-byte binary below
    // raises. The type is thus not an error by itself when there is nothing to convert.
    row("empty binary", true, REG_BINARY, {}, "", "");
    row("double word", true, REG_DWORD, QByteArray("\x1f\0\0\0", 4), "", "Invalid data type for 'HTTP'");
    row("binary", true, REG_BINARY, QByteArray("\x01\x02"), "", "Invalid data type for 'HTTP'");
    row("multi string", true, REG_MULTI_SZ, QByteArray("a\0\0", 3), "", "Invalid data type for 'HTTP'");
}

void tst_Registry::readString()
{
    QFETCH(bool, present);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    // For the missing value another one is written instead, so the key and the file exist and the
    // row tests an absent value, not an absent key.
    if (present)
        setRaw(Value{"HTTP", type, bytes(data)});
    else
        setRaw(Value{"FTP", REG_SZ, bytes(QByteArray("21\0", 3))});

    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(kKey, true));
    // Stays empty when ReadString raises, which is why the rows that expect an error also expect
    // an empty string.
    QString got;
    QString raised;
    try {
        got = reg.ReadString(QStringLiteral("HTTP"));
    } catch (const Exception &e) {
        raised = e.Message();
    }
    QCOMPARE(raised, error);
    QCOMPARE(got, expected);
}

void tst_Registry::writesEveryType_data()
{
    // Picks the Write method in the test: 0 string, 1 expandable string, 2 integer, 3 binary. The
    // data column is what must then be found in the store, byte for byte.
    QTest::addColumn<int>("kind");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("string") << 0 << uint(REG_SZ) << QByteArray("zope\0", 5);
    // An empty string is still stored as one byte, its NUL, and not as a value without data.
    QTest::newRow("empty string") << 0 << uint(REG_SZ) << QByteArray("\0", 1);
    QTest::newRow("expandable string") << 1 << uint(REG_EXPAND_SZ) << QByteArray("%TEMP%\0", 7);
    // 8080 is 0x1f90, stored with the low byte first: 90 1f 00 00. The test writes the literal
    // 8080 for this kind, so the two have to change together.
    QTest::newRow("double word") << 2 << uint(REG_DWORD) << QByteArray("\x90\x1f\0\0", 4);
    // Starts with a NUL and holds 0xff, so a writer that treated the data as text would cut or
    // alter it.
    QTest::newRow("binary") << 3 << uint(REG_BINARY) << QByteArray("\0\xff\x10", 3);
}

void tst_Registry::writesEveryType()
{
    QFETCH(int, kind);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    {
        // The block ends the life of reg, which closes the key before the store is opened again
        // below.
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(kKey, true));
        const QString name = QStringLiteral("valor");
        switch (kind) {
        // The row's data includes the NUL that the writer adds by itself, so it is taken off here:
        // five bytes "zope\0" are written as "zope" and must come back as five.
        case 0: reg.WriteString(name, QString::fromUtf8(data.chopped(1))); break;
        case 1: reg.WriteExpandString(name, QString::fromUtf8(data.chopped(1))); break;
        case 2: reg.WriteInteger(name, 8080); break;
        case 3: reg.WriteBinaryData(name, data); break;
        }
    }
    // Read back by a fresh open, from the file.
    auto r = openKey("HKEY_LOCAL_MACHINE", "Software\\Quintrel", false);
    QVERIFY(r.key);
    // Written as "valor" and asked for as "VALOR", which also shows that value names are found
    // without regard to case.
    const auto q = r.key->query("VALOR");
    QVERIFY(q.status == OpenedKey::Status::Ok);
    QCOMPARE(q.value.type, std::uint32_t(type));
    QVERIFY(q.value.data == bytes(data));
}

void tst_Registry::firstOpenCreatesTheKey()
{
    QVERIFY(!QFile::exists(storeFile()));
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(kKey, true));
    QCOMPARE(reg.CurrentPath(), kKey);
    QCOMPARE(reg.ReadString(QStringLiteral("administrador")), QString());
    // The file is parsed while reg still has the key open, so the key must reach the disk on
    // opening and not wait for a first write or for the close.
    const auto hive = parsedStore(storeFile());
    QVERIFY(hive);
    QVERIFY(hive->find("Software\\Quintrel"));
    QVERIFY(hive->find("Software\\Quintrel")->values.empty());
    // The semicolon right after the header line means that a new store begins with a comment for
    // whoever opens the file.
    QVERIFY(readFile(storeFile()).startsWith("Windows Registry Editor Version 5.00\n;"));
}

void tst_Registry::openWithoutCreate()
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // With no store at all, a plain open says no by returning false. It neither raises nor leaves
    // an empty file behind.
    QVERIFY(!reg.OpenKey(kKey, false));
    QVERIFY(!QFile::exists(storeFile()));
    // Now the file exists but lacks the wanted key, which is a separate case from having no file:
    // the next open must still return false.
    QVERIFY(reg.OpenKey(QStringLiteral("Software\\Outro"), true));
    QVERIFY(!reg.OpenKey(kKey, false));
    // The same key in other letter case has to be found, since key names ignore case too.
    QVERIFY(reg.OpenKey(QStringLiteral("software\\outro"), false));
    // Another root key is another file.
    reg.RootKey = HKEY_CURRENT_USER;
    QVERIFY(!reg.OpenKey(QStringLiteral("Software\\Outro"), false));
}

void tst_Registry::keepsTheStorePrivate()
{
    const QString folder = QFileInfo(storeFile()).path();
    // Starts from a prepared store with modes that are too open, 0755 and 0644 after the two chmod
    // calls, to see them tightened.
    writeFile(storeFile(), readFile(QStringLiteral(QUINTREL_FIXTURES "/store/sound.reg")));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(storeFile()).constData(), 0644);
    {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(kKey, true));
        QCOMPARE(reg.ReadString(QStringLiteral("z2.py")), QStringLiteral("C:\\Zope\\z2.py"));
        reg.WriteString(QStringLiteral("HTTP"), QStringLiteral("9673"));
    }
    // Opening and writing took the folder from 0755 to 0700 and the file from 0644 to 0600.
    QCOMPARE(mode(folder), 0700);
    QCOMPARE(mode(storeFile()), 0600);
    // What was there stays, the new value is in its place.
    const auto hive = parsedStore(storeFile());
    QVERIFY(hive);
    const Key *k = hive->find("Software\\Quintrel");
    // The count and the position checked below show that HTTP was replaced where it stood: an
    // append would have made ten values or moved it from index 3 to the end.
    QCOMPARE(k->values.size(), 9u);
    QCOMPARE(text(k->find("HTTP")), QStringLiteral("9673"));
    QCOMPARE(k->values[3].name, std::string("HTTP"));
    QCOMPARE(text(k->find("")), QStringLiteral("padrão"));

    // A store made from nothing is private from the start.
    QVERIFY(QDir(dir_->path()).removeRecursively());
    // Here even the temporary folder is gone, so this open has to make every level down to the
    // store, and the modes checked are those it gives by itself.
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(kKey, true));
    QCOMPARE(mode(folder), 0700);
    QCOMPARE(mode(storeFile()), 0600);
}

void tst_Registry::writeRefusedWithoutKey()
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QString raised;
    try {
        reg.WriteString(QStringLiteral("administrador"), QStringLiteral("x"));
    } catch (const Exception &e) {
        raised = e.Message();
    }
    // Without an open key the write fails with a message that names the value, and the check below
    // shows that it does not create a store on the side.
    QCOMPARE(raised, QStringLiteral("Failed to set data for 'administrador'"));
    QVERIFY(!QFile::exists(storeFile()));
}

void tst_Registry::damagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");

    // Reads a prepared file from the fixtures folder. A wrong name would give empty content, not
    // an error, and the row would then fail on its message.
    const auto fixture = [](const char *name) {
        return readFile(QStringLiteral(QUINTREL_FIXTURES "/store/") + QString::fromLatin1(name));
    };
    QTest::newRow("truncated") << fixture("truncated.reg") << QStringLiteral("linha 10: o arquivo termina no meio");
    QTest::newRow("binary garbage") << fixture("garbage.reg") << QStringLiteral("linha 1: a linha não é texto UTF-8");
    QTest::newRow("wrong header") << fixture("wrong_header.reg") << QStringLiteral("linha 1: a primeira linha não é");
    QTest::newRow("UTF-16 export") << fixture("utf16.reg") << QStringLiteral("UTF-16");
    QTest::newRow("unterminated string") << fixture("unterminated.reg")
                                         << QStringLiteral("linha 11: um texto não tem as aspas de fechamento");

    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quintrel]\n";
    QTest::newRow("huge value") << head + "\"z2.py\"=\"" + QByteArray(int(kMaxValueBytes) + 10, 'a') + "\"\n"
                                << QStringLiteral("linha 4: um texto passa de 1 MiB");
    // Grows by comment lines, so the size is the one thing wrong with the file. Each adds 65,539
    // bytes; with a limit of 16 MiB the loop stops after 256 of them, at 16,778,061 bytes.
    QByteArray huge = head;
    while (std::size_t(huge.size()) <= kMaxFileBytes)
        huge += "; " + QByteArray(1 << 16, 'c') + '\n';
    QTest::newRow("huge file") << huge << QStringLiteral("o arquivo passa de 16 MiB");
    // 140 KB that once took gigabytes: every level of the key became a key of its own.
    QTest::newRow("key 70,000 levels deep")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + QByteArray("a\\").repeated(69999) + "a]\n"
        << QStringLiteral("linha 3: o nome da chave não é válido: tem mais de 512 níveis");
}

void tst_Registry::damagedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    writeFile(storeFile(), content);

    // Both kinds of open must raise: creating must not replace the damaged file with a new one,
    // and a plain open must not pass the damage off as a missing key.
    for (const bool canCreate : {true, false}) {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QString raised;
        try {
            reg.OpenKey(kKey, canCreate);
        } catch (const Exception &e) {
            raised = e.Message();
        }
        QVERIFY2(raised.startsWith(QStringLiteral("O arquivo de configurações '") + storeFile() +
                                   QStringLiteral("' está danificado (")),
                 qPrintable(raised));
        // The reason from the row sits in the middle of the message, between the fixed start with
        // the path and the fixed ending.
        QVERIFY2(raised.contains(why), qPrintable(raised));
        QVERIFY(raised.endsWith(QStringLiteral("Ele foi deixado como está; conserte-o ou remova-o.")));
        QVERIFY(reg.CurrentPath().isEmpty());
        // With no key open nothing gets written over the file.
        QVERIFY_THROWS_EXCEPTION(Exception, reg.WriteString(QStringLiteral("administrador"), QStringLiteral("x")));
    }
    // Checked after both rounds, so neither the opens nor the refused writes changed a byte.
    QVERIFY(readFile(storeFile()) == content);
}

void tst_Registry::accountThatCannotWrite_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    // The store is the helper's own (as root the helper runs as "nobody", and the
    // store is given to that account), but it may not write there.
    QTest::newRow("folder and file readable, not writable") << 0555 << 0444;
    // The folder would let its owner put a new file in place of this one, so here the refusal has
    // to come from the file's own mode.
    QTest::newRow("file not writable") << 0700 << 0400;
    // The reverse case: the file could be written in place, but nothing new can be created beside
    // it.
    QTest::newRow("folder not writable") << 0500 << 0600;
}

void tst_Registry::accountThatCannotWrite()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    if (!prepareOperator())
        QSKIP("the helper cannot run as an account without rights here (setpriv, or a build folder it cannot reach)");
    {
        // Fills the store with a text the helper's fields do not start with, so a load that did
        // read it would show "guardado" instead of "unchanged".
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(kKey, true));
        for (const QString &name : kNames)
            reg.WriteString(name, QStringLiteral("guardado"));
    }
    const QString folder = QFileInfo(storeFile()).path();
    // A lock file left by this process would stop the helper before the store is tried.
    QFile::remove(storeFile() + QStringLiteral(".lock"));
    // The owner is changed for the folder and the file alike; otherwise the helper would refuse
    // the store as another account's and never come to the question of modes.
    giveToOperator(folder);
    giveToOperator(storeFile());
    ::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode));
    ::chmod(QFile::encodeName(storeFile()).constData(), mode_t(fileMode));
    const QByteArray before = readFile(storeFile());

    QProcess *load = startHelper({QStringLiteral("load")}, true);
    QVERIFY(load->waitForFinished(30000));
    QCOMPARE(load->exitCode(), 0);
    // Silent, and no field changed: every one still holds what it held.
    QCOMPARE(QString::fromUtf8(load->readAllStandardOutput()),
             QStringLiteral("ok\n") + QStringLiteral("unchanged\n").repeated(7));

    QProcess *save = startHelper({QStringLiteral("save"), QStringLiteral("novo")}, true);
    QVERIFY(save->waitForFinished(30000));
    // Just the first line is compared, because after a failure the helper also prints its seven
    // fields. "administrador" is named because it is the first value that a save writes.
    QCOMPARE(QString::fromUtf8(save->readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("error: Failed to set data for 'administrador'"));
    QVERIFY(readFile(storeFile()) == before);

    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

void tst_Registry::untrustedStore_data()
{
    // Tells the test how to build the store. Part of the name is matched in code: "-other" marks
    // the rows that need root, and a "folder-other" start keeps the folder with the account
    // running the test.
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("refused"); // "folder" or "file": which one the message names
    QTest::addColumn<QString>("why");
    // The operator is the helper: "nobody" when this test runs as root, which
    // then stands for the other account; else this account, and the rows that
    // need another account are skipped.
    QTest::newRow("folder of another account") << "folder-other"
                                               << "folder"
                                               << "pertence a outra conta";
    QTest::newRow("folder of another account, writable by all") << "folder-other-1777"
                                                                << "folder"
                                                                << "pertence a outra conta";
    QTest::newRow("own folder writable by all") << "folder-0777"
                                                << "folder"
                                                << "pode ser alterado por outras contas";
    QTest::newRow("own folder writable by the group") << "folder-0770"
                                                      << "folder"
                                                      << "pode ser alterado por outras contas";
    QTest::newRow("file of another account") << "file-other"
                                             << "file"
                                             << "pertence a outra conta";
    QTest::newRow("own file writable by all") << "file-0666"
                                              << "file"
                                              << "pode ser alterado por outras contas";
    QTest::newRow("folder a link to a folder open to all") << "folder-link"
                                                           << "folder"
                                                           << "link simbólico";
    QTest::newRow("file a link") << "file-link"
                                 << "file"
                                 << "link simbólico";
}

void tst_Registry::untrustedStore()
{
    QFETCH(QString, shape);
    QFETCH(QString, refused);
    QFETCH(QString, why);
    if (!prepareOperator())
        QSKIP("the helper cannot run as an account without rights here (setpriv, or a build folder it cannot reach)");
    // Two tests are needed to catch the names: "folder-other" and "file-other" end in "-other",
    // while "folder-other-1777" has it in the middle.
    if (shape.endsWith(QLatin1String("-other")) || shape.contains(QLatin1String("-other-"))) {
        if (::geteuid() != 0)
            QSKIP("needs root, to make a store that belongs to another account");
    }
    const QString folder = QFileInfo(storeFile()).path();
    // Someone else's settings: a script of theirs that "Iniciar" would run.
    const QByteArray planted = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quintrel]\n"
                               "\"z2.py\"=\"/tmp/their-script.py\"\n";
    const QString elsewhere = dir_->path() + QStringLiteral("/shared");
    if (shape == QLatin1String("folder-link")) {
        QVERIFY(QDir().mkpath(elsewhere));
        writeFile(elsewhere + QStringLiteral("/HKEY_LOCAL_MACHINE.reg"), planted);
        giveToOperator(elsewhere + QStringLiteral("/HKEY_LOCAL_MACHINE.reg"));
        ::chmod(QFile::encodeName(elsewhere).constData(), 01777);
        // The link takes the place of the store's folder, so that folder must not exist yet. Its
        // parent does, since prepareOperator() made it.
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (shape == QLatin1String("file-link")) {
        writeFile(elsewhere + QStringLiteral(".reg"), planted);
        giveToOperator(elsewhere + QStringLiteral(".reg"));
        QVERIFY(QDir().mkpath(folder));
        giveToOperator(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QVERIFY(QFile::link(elsewhere + QStringLiteral(".reg"), storeFile()));
    } else {
        writeFile(storeFile(), planted);
        // The folder and file are the operator's unless the row says otherwise.
        if (!shape.startsWith(QLatin1String("folder-other")))
            giveToOperator(folder);
        // In the "file-other" row the folder goes to the helper's account and the file does not,
        // so the file's owner is the one thing wrong. The other rows here likewise break a single
        // condition.
        if (shape != QLatin1String("file-other"))
            giveToOperator(storeFile());
        // Set explicitly for every shape, so the umask of the test run has no say. "folder-other"
        // gets 0755, which the helper can read: the refusal must rest on the owner and not on a
        // failed read.
        const int folderMode = shape == QLatin1String("folder-other-1777") ? 01777
                               : shape == QLatin1String("folder-0777")     ? 0777
                               : shape == QLatin1String("folder-0770")     ? 0770
                               : shape == QLatin1String("folder-other")    ? 0755
                                                                           : 0700;
        ::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode));
        ::chmod(QFile::encodeName(storeFile()).constData(), shape == QLatin1String("file-0666") ? 0666 : 0644);
    }
    const QString named = refused == QLatin1String("folder") ? folder : storeFile();
    // Hidden and system entries are included so that a lock or temporary file of any name would
    // show. It is a lambda because the same listing is taken before and after the helper runs.
    const auto listing = [&] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList filesBefore = listing();
    const int folderModeBefore = mode(shape == QLatin1String("folder-link") ? elsewhere : folder);
    const int fileModeBefore = mode(storeFile());

    const QString message = QStringLiteral("error: O caminho '%1' ").arg(named);
    QProcess *load = startHelper({QStringLiteral("load")}, true);
    QVERIFY(load->waitForFinished(30000));
    const QString loaded = QString::fromUtf8(load->readAllStandardOutput());
    QCOMPARE(load->exitCode(), 1);
    // The reason has to be on the first line: the output goes on with the field texts, and a match
    // there would prove nothing.
    QVERIFY2(loaded.startsWith(message) && loaded.section(u'\n', 0, 0).contains(why), qPrintable(loaded));
    QVERIFY2(loaded.contains(QStringLiteral(" As configurações não são carregadas dele nem salvas nele.\n")),
             qPrintable(loaded));
    // Nothing of theirs reached the fields.
    QVERIFY2(loaded.endsWith(QStringLiteral("unchanged\n").repeated(7)), qPrintable(loaded));

    QProcess *save = startHelper({QStringLiteral("save"), QStringLiteral("novo")}, true);
    QVERIFY(save->waitForFinished(30000));
    const QString saved = QString::fromUtf8(save->readAllStandardOutput());
    QCOMPARE(save->exitCode(), 1);
    QVERIFY2(saved.startsWith(message) && saved.section(u'\n', 0, 0).contains(why), qPrintable(saved));

    // Nothing was written into it, not even a lock file, and no rights changed.
    QVERIFY(readFile(storeFile()) == planted);
    // Names are compared and not just counted, so a file swapped for another would be noticed too.
    QCOMPARE(listing(), filesBefore);
    QCOMPARE(mode(shape == QLatin1String("folder-link") ? elsewhere : folder), folderModeBefore);
    QCOMPARE(mode(storeFile()), fileModeBefore);
}

void tst_Registry::heldKeyIsReportedNotWaitedFor()
{
    {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(kKey, true));
        for (const QString &name : kNames)
            reg.WriteString(name, QStringLiteral("guardado"));
    }
    const QByteArray before = readFile(storeFile());
    // Another instance keeps the key open, as one stuck in a save would.
    QProcess *holder = startHelper({QStringLiteral("hold")});
    // The helper prints "held" after its open succeeded, so once the line has arrived the key is
    // certainly taken. Starting the other helpers before that would be a race.
    QVERIFY(holder->waitForReadyRead(30000));
    QCOMPARE(holder->readLine(), "held\n");

    const QString busy = QStringLiteral("error: As configurações em '%1' estão em uso por outro Quintrel; nada foi "
                                        "lido delas nem gravado nelas. Tente de novo daqui a pouco.\n")
                             .arg(storeFile());
    QProcess *load = startHelper({QStringLiteral("load")});
    QVERIFY(load->waitForFinished(30000));
    QCOMPARE(load->exitCode(), 1);
    // The whole output is compared: the message, then seven fields that still hold their first
    // text.
    QCOMPARE(QString::fromUtf8(load->readAllStandardOutput()), busy + QStringLiteral("unchanged\n").repeated(7));
    QProcess *save = startHelper({QStringLiteral("save"), QStringLiteral("novo")});
    QVERIFY(save->waitForFinished(30000));
    QCOMPARE(save->exitCode(), 1);
    // Compared by its start alone, because a failed save also prints the fields, which hold
    // "novo-0" to "novo-6" here.
    QVERIFY(QString::fromUtf8(save->readAllStandardOutput()).startsWith(busy));
    QVERIFY(readFile(storeFile()) == before);
    {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        // A busy store raises its own exception type even for an open that would not create.
        // Returning false would make it look like a missing key.
        QVERIFY_THROWS_EXCEPTION(StoreBusy, reg.OpenKey(kKey, false));
    }

    // Once the other instance closes its key, the store is there as it was.
    holder->closeWriteChannel();
    // Closing the channel ends the helper's standard input; its read loop stops, the key is closed
    // on the way out, and it exits with 0.
    QVERIFY(holder->waitForFinished(30000));
    QCOMPARE(holder->exitCode(), 0);
    QProcess *again = startHelper({QStringLiteral("load")});
    QVERIFY(again->waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(again->readAllStandardOutput()),
             QStringLiteral("ok\n") + QStringLiteral("guardado\n").repeated(7));
}

void tst_Registry::concurrentSavesStayWhole()
{
    constexpr int kRounds = 150;
    QProcess *a = startHelper({QStringLiteral("save-loop"), QStringLiteral("A"), QString::number(kRounds)});
    QProcess *b = startHelper({QStringLiteral("save-loop"), QStringLiteral("B"), QString::number(kRounds)});
    QVERIFY(a->waitForStarted() && b->waitForStarted());

    int looks = 0;
    // Looks at the store over and over while either helper is still saving, once without the lock
    // and once with it in each turn.
    while (a->state() != QProcess::NotRunning || b->state() != QProcess::NotRunning) {
        // Without the lock: whatever moment, the file is a sound store.
        if (QFile::exists(storeFile()))
            QVERIFY(parsedStore(storeFile()));
        // With it: each value set comes from one save, never from two.
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        bool opened = false;
        retryWhileBusy([&] { opened = reg.OpenKey(kKey, true); });
        QVERIFY(opened);
        // Empty when this process opened the key before the first save had written anything; there
        // is nothing to compare then.
        const QString first = reg.ReadString(kNames[0]);
        if (!first.isEmpty()) {
            // Removes the "-0" of the first value: "A-17-0" leaves "A-17", and the other six must
            // be "A-17-1" to "A-17-6".
            const QString save = first.chopped(2);
            for (int i = 1; i < kNames.size(); ++i)
                QCOMPARE(stored(reg, i), save + QLatin1Char('-') + QString::number(i));
        }
        // Closed before the short waits below, so the helpers are not kept out while this process
        // sits idle.
        reg.CloseKey();
        ++looks;
        // The wait is also what lets QProcess notice the end of the helper. No event loop runs
        // here, so without it state() might never change and the loop would not end.
        a->waitForFinished(1);
        b->waitForFinished(1);
    }
    QVERIFY2(a->exitCode() == 0, qPrintable(outputOf(a)));
    QVERIFY2(b->exitCode() == 0, qPrintable(outputOf(b)));
    // Guards against a pass in which both helpers ended before a single look was taken.
    QVERIFY(looks > 0);

    const auto hive = parsedStore(storeFile());
    QVERIFY(hive);
    const Key *k = hive->find("Software\\Quintrel");
    const QString last = text(k->find("administrador")).chopped(2);
    // Rounds count from 0, so the last save of either helper is round 149, and which of the two
    // came last is left to chance.
    QVERIFY2(last == QStringLiteral("A-%1").arg(kRounds - 1) || last == QStringLiteral("B-%1").arg(kRounds - 1),
             qPrintable(last));
    for (int i = 0; i < kNames.size(); ++i)
        QCOMPARE(stored(k, i), last + QLatin1Char('-') + QString::number(i));
    // Exactly seven values after 300 saves: they replaced one another and none was added twice.
    QCOMPARE(k->values.size(), 7u);
}

void tst_Registry::concurrentWritersKeepEachOthersValues()
{
    constexpr int kRounds = 200;
    // Each helper writes a single value of its own and opens the key anew for every round. If a
    // write were based on a copy read before the other's last write, it would put the other's
    // older number back.
    QProcess *a = startHelper({QStringLiteral("write-loop"), QStringLiteral("A"), QString::number(kRounds)});
    QProcess *b = startHelper({QStringLiteral("write-loop"), QStringLiteral("B"), QString::number(kRounds)});
    QVERIFY(a->waitForFinished(120000) && b->waitForFinished(120000));
    QVERIFY2(a->exitCode() == 0, qPrintable(outputOf(a)));
    QVERIFY2(b->exitCode() == 0, qPrintable(outputOf(b)));
    const auto hive = parsedStore(storeFile());
    QVERIFY(hive);
    const Key *k = hive->find("Software\\Quintrel");
    // Both must end at 199. A smaller number would mean that the other helper's write had undone
    // the last one.
    QCOMPARE(text(k->find("A")), QString::number(kRounds - 1));
    QCOMPARE(text(k->find("B")), QString::number(kRounds - 1));
}

void tst_Registry::killedMidSave_data()
{
    QTest::addColumn<int>("saves"); // how many saves to let by before the kill
    QTest::newRow("early") << 1;
    QTest::newRow("a few in") << 7;
    QTest::newRow("well in") << 30;
}

void tst_Registry::killedMidSave()
{
    QFETCH(int, saves);
    // A count of 0 makes the helper save until it is killed, so the kill cannot come too late.
    QProcess *p = startHelper({QStringLiteral("save-loop"), QStringLiteral("K"), QStringLiteral("0")});
    QVERIFY(p->waitForStarted());
    // Gives the round found in the first value: "K-12-0" gives 12. Before there is a store or a
    // key it is -1, and a key still without values gives 0, which is below the smallest count in
    // the rows.
    const auto savesSoFar = [this] {
        const auto hive = parsedStore(storeFile());
        const Key *k = hive ? hive->find("Software\\Quintrel") : nullptr;
        return k ? text(k->find("administrador")).section(QLatin1Char('-'), 1, 1).toInt() : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(savesSoFar() >= saves, 30000);
    ::kill(pid_t(p->processId()), SIGKILL);
    QVERIFY(p->waitForFinished());

    // The file is old or new, never torn: whole values, each written by its save in
    // table order, so a save cut short left a run of new values, then old ones.
    const auto hive = parsedStore(storeFile());
    QVERIFY(hive);
    const Key *k = hive->find("Software\\Quintrel");
    QVERIFY(k);
    // Round of the value before, with -1 for "none yet". With newest it checks the run: rounds 8,
    // 8, 7, 7, 7, 7, 7 are a save of round 8 cut short after two values.
    int previous = -1;
    int newest = -1;
    for (int i = 0; i < kNames.size(); ++i) {
        // Three parts are expected: the tag, the round and the index. A value cut off or left
        // sealed would not split that way.
        const QStringList parts = stored(k, i).split(QLatin1Char('-'));
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], QStringLiteral("K"));
        QCOMPARE(parts[2], QString::number(i));
        const int round = parts[1].toInt();
        if (previous < 0)
            newest = round;
        else
            QVERIFY(round == previous || round == previous - 1);
        // The step check alone would let 9, 8, 7 through, as each is one less than the last.
        // Measured from the first value, 9 - 7 is 2 and fails: at most one save can have been cut
        // short.
        QVERIFY(newest - round <= 1);
        previous = round;
    }
    // The lock went with the process: the next instance gets in.
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // Opened without retryWhileBusy, so a lock that outlived the killed helper would fail the test
    // at once.
    QVERIFY(reg.OpenKey(kKey, true));
    reg.WriteString(QStringLiteral("HTTP"), QStringLiteral("80"));
}

// This process needs no widgets, so it runs without a display; those are in the helper. The moc
// file is included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
