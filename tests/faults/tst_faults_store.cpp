// The settings store under faults: a disk that is full (a small file system of
// the test's own, or a file size limit), two instances saving and loading in a
// loop at once, another instance keeping the store busy at the first activation,
// and a store that another account could have filled.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/principal.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "settings/settings_io.h"
#include "tests/common/busy_retry.h"
#include "tests/common/error_boxes.h"
#include "tests/common/patience.h"

namespace {

constexpr int kWorkerRounds = 300;

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes into the file given until its file system takes nothing more.
void fillUp(const QString &file)
{
    QFile filler(file);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(512, 'x');
    while (filler.write(block) == block.size()) {
    }
    const QByteArray byte(1, 'x');
    while (filler.write(byte) == 1) {
    }
}

QString storeFile(const QString &configHome) { return configHome + QStringLiteral("/Quintrel/HKEY_LOCAL_MACHINE.reg"); }

// The seven fields of one save: "<tag>-<round>-<field>".
QStringList fieldsOf(const QString &tag, int round)
{
    QStringList out;
    for (int i = 0; i < 7; ++i)
        out.append(tag + u'-' + QString::number(round) + u'-' + QString::number(i));
    return out;
}

// A second instance: saves its own values and loads in a loop, and checks that
// every load shows one whole save (its own or the other's), never a mixture.
// Prints "ok <rounds>" or what went wrong.
int worker(const QString &tag, int rounds)
{
    std::array<std::unique_ptr<QLineEdit>, 7> edits;
    settings_io::Fields fields{};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i] = std::make_unique<QLineEdit>();
        fields[i] = edits[i].get();
    }
    try {
        for (int round = 0; round < rounds; ++round) {
            const QStringList mine = fieldsOf(tag, round);
            for (std::size_t i = 0; i < 7; ++i)
                edits[i]->setText(mine[qsizetype(i)]);
            retryWhileBusy([&] { settings_io::save(fields); });
            for (auto &e : edits)
                e->clear();
            retryWhileBusy([&] { settings_io::load(fields); });
            QStringList loaded;
            for (auto &e : edits)
                loaded.append(e->text());
            // One save's seven values: the same "<tag>-<round>-" before each field number.
            const QString prefix = loaded.value(0).chopped(1);
            bool whole = !prefix.isEmpty();
            for (int i = 0; i < 7 && whole; ++i)
                whole = loaded[i] == prefix + QString::number(i);
            if (!whole) {
                std::printf("torn load: %s\n", qPrintable(loaded.join(u'|')));
                return 1;
            }
        }
    } catch (const std::exception &e) {
        std::printf("error: %s\n", e.what());
        return 1;
    }
    std::printf("ok %d\n", rounds);
    return 0;
}

// Another instance that keeps the key open, as one stuck in a save would:
// prints "held", and closes the key when its standard input ends.
int holder()
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    if (!reg.OpenKey(QString::fromUtf16(settings_io::kKeyPath), true))
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}

} // namespace

class tst_faults_store final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void saveOnAFullDisk_data();
    void saveOnAFullDisk();
    void twoInstancesSaveAndLoad();
    void busyStoreAtTheFirstActivation();
    void untrustedStoreAtTheFirstActivation_data();
    void untrustedStoreAtTheFirstActivation();

private:
    void storeSettings(const QStringList &texts);
    void showAndActivate();
    void setFields(const QStringList &texts);
    QStringList fieldTexts() const;
    std::array<QLineEdit *, 7> edits() const;

    std::unique_ptr<QTemporaryDir> tmp;
    QString configHome;
    QString mounted;
    std::unique_ptr<TForm1> form;
};

std::array<QLineEdit *, 7> tst_faults_store::edits() const
{
    return {form->Edit1, form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7};
}

void tst_faults_store::setFields(const QStringList &texts)
{
    const auto e = edits();
    for (std::size_t i = 0; i < e.size(); ++i)
        e[i]->setText(texts.value(qsizetype(i)));
}

QStringList tst_faults_store::fieldTexts() const
{
    QStringList out;
    for (QLineEdit *e : edits())
        out.append(e->text());
    return out;
}

void tst_faults_store::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    configHome = tmp->filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(configHome));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    qputenv("XDG_STATE_HOME", QFile::encodeName(tmp->filePath(QStringLiteral("state"))));
}

void tst_faults_store::cleanup()
{
    form.reset();
    Form1 = nullptr;
    if (!mounted.isEmpty())
        ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    mounted.clear();
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, SIG_DFL);
}

void tst_faults_store::saveOnAFullDisk_data()
{
    QTest::addColumn<bool>("tmpfs");  // else a file size limit stands in for the full disk
    QTest::addColumn<int>("failing"); // the field whose value does not fit
    QTest::addColumn<bool>("small");  // a small value on a disk with no room left at all
    const char *const names[] = {"administrador", "z2.py", "python.exe", "HTTP", "FTP", "WebDAV", "coisinha"};
    for (bool fs : {true, false}) {
        for (int field : {0, 2, 6})
            QTest::addRow("%s, %s", fs ? "small file system" : "file size limit", names[field]) << fs << field << false;
        // The whole store fits in a write buffer: the failure shows only when it is flushed.
        QTest::addRow("%s, no room for a small store", fs ? "small file system" : "file size limit") << fs << 0 << true;
    }
}

void tst_faults_store::saveOnAFullDisk()
{
    QFETCH(bool, tmpfs);
    QFETCH(int, failing);
    QFETCH(bool, small);
    // Room for less than one long field value, so that its save runs out of space.
    constexpr int kRoom = 16 * 1024;
    if (tmpfs) {
        const QByteArray options = "size=" + QByteArray::number(kRoom) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(configHome).constData(), "tmpfs", 0, options.constData()) != 0)
            QSKIP("cannot mount a file system of the test's own here (needs root); the size-limit rows stand in");
        mounted = configHome;
    }

    form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get(), patience::kWait));
    form->TabbedNotebook1->setCurrentIndex(1); // "Configurações"
    ErrorBoxes errors;

    const QStringList before = fieldsOf(QStringLiteral("before"), 0);
    setFields(before);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(u'|')));
    const QByteArray saved = readAll(storeFile(configHome));
    QVERIFY(saved.contains("before-0-0"));

    const QString filler = configHome + QStringLiteral("/filler");
    if (!tmpfs) {
        // Writes beyond the limit fail with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {rlim_t(small ? saved.size() / 2 : kRoom), RLIM_INFINITY};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    } else if (small) {
        fillUp(filler);
    }
    QStringList after = fieldsOf(QStringLiteral("after"), 0);
    if (!small)
        after[failing] = QString(2 * kRoom - 1000, u'v'); // more than the disk holds
    setFields(after);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTRY_COMPARE(errors.texts.size(), 1);
    QCOMPARE(errors.texts.first(),
             QStringLiteral("Failed to set data for '%1'").arg(QString::fromUtf16(settings_io::kValueNames[failing])));
    QFile::remove(filler);
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &unlimited);

    // The file holds what it held before the failed write: a sound store with
    // the values saved before the failing one, and the old ones from it on.
    const QByteArray text = readAll(storeFile(configHome));
    const auto parsed = registry_store::parse(std::string_view(text.constData(), std::size_t(text.size())),
                                              "HKEY_LOCAL_MACHINE");
    QVERIFY2(parsed.hive.has_value(), parsed.error.c_str());
    if (failing == 0)
        QCOMPARE(text, saved);
    QCOMPARE(QDir(configHome + QStringLiteral("/Quintrel")).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("HKEY_LOCAL_MACHINE.reg"), QStringLiteral("HKEY_LOCAL_MACHINE.reg.lock")}));
    setFields({});
    QTest::mouseClick(form->Button5, Qt::LeftButton); // "Restaura Configurações"
    QVERIFY2(errors.texts.size() == 1, qPrintable(errors.texts.join(u'|')));
    QStringList expected = before;
    for (int i = 0; i < failing; ++i)
        expected[i] = after[i];
    QCOMPARE(fieldTexts(), expected);
}

void tst_faults_store::twoInstancesSaveAndLoad()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    QList<std::shared_ptr<QProcess>> workers;
    for (const QString &tag : {QStringLiteral("first"), QStringLiteral("second")}) {
        auto p = std::make_shared<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--store-worker"), tag, QString::number(kWorkerRounds)});
        QVERIFY(p->waitForStarted());
        workers.append(p);
    }
    // Meanwhile the file, read as it is, without the lock, is always a whole store.
    int looks = 0;
    const QString file = storeFile(configHome);
    const auto finished = [&] {
        for (const auto &p : workers)
            if (p->state() != QProcess::NotRunning)
                return false;
        return true;
    };
    while (!finished()) {
        const QByteArray text = readAll(file);
        if (!text.isEmpty()) {
            ++looks;
            const auto parsed = registry_store::parse(std::string_view(text.constData(), std::size_t(text.size())),
                                                      "HKEY_LOCAL_MACHINE");
            QVERIFY2(parsed.hive.has_value(), (parsed.error + "\n" + text.toStdString()).c_str());
        }
        QTest::qWait(5);
    }
    for (const auto &p : workers) {
        QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(120000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        const QByteArray out = p->readAllStandardOutput();
        // What the worker said first: it tells why it failed.
        QCOMPARE(out.trimmed(), "ok " + QByteArray::number(kWorkerRounds));
        QCOMPARE(p->exitCode(), 0);
    }
    QVERIFY(looks > 0);

    // At the end the store holds the last save of one of them, whole.
    form = std::make_unique<TForm1>();
    Form1 = form.get();
    setFields({});
    settings_io::load({form->Edit1, form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7});
    const QStringList loaded = fieldTexts();
    QVERIFY2(loaded == fieldsOf(QStringLiteral("first"), kWorkerRounds - 1) ||
                 loaded == fieldsOf(QStringLiteral("second"), kWorkerRounds - 1),
             qPrintable(loaded.join(u'|')));
}

void tst_faults_store::storeSettings(const QStringList &texts)
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(QString::fromUtf16(settings_io::kKeyPath), true));
    for (std::size_t i = 0; i < settings_io::kValueNames.size(); ++i)
        reg.WriteString(QString::fromUtf16(settings_io::kValueNames[i]), texts.value(qsizetype(i)));
}

// The first activation loads the settings; its error box may take the
// activation away at once, so the caller waits for the box, not for the window.
void tst_faults_store::showAndActivate()
{
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form.get(), patience::kWait));
}

void tst_faults_store::busyStoreAtTheFirstActivation()
{
    const QStringList stored = fieldsOf(QStringLiteral("stored"), 0);
    storeSettings(stored);
    const QByteArray before = readAll(storeFile(configHome));
    QProcess hold;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    hold.setProcessEnvironment(env);
    hold.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--store-hold")});
    QVERIFY(hold.waitForReadyRead(30000));
    QCOMPARE(hold.readLine(), "held\n");

    form = std::make_unique<TForm1>();
    Form1 = form.get();
    const QStringList empty = fieldTexts();
    ErrorBoxes errors;
    // How long the window thread went without serving its timers: a figure for
    // the record, not a pass mark.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticks.start(5);
    showAndActivate();
    QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 30000);
    ticks.stop();
    qInfo("window thread blocked at most %lld ms by the first activation's load", longestGap);
    const QString busy = QStringLiteral("As configurações em '%1' estão em uso por outro Quintrel; nada foi lido "
                                        "delas nem gravado nelas. Tente de novo daqui a pouco.")
                             .arg(storeFile(configHome));
    QCOMPARE(errors.texts.first(), busy);
    QCOMPARE(fieldTexts(), empty);

    // Saving while it is held changes nothing either.
    form->TabbedNotebook1->setCurrentIndex(1); // "Configurações"
    QTest::keyClicks(form->Edit4, QStringLiteral("9999"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTRY_COMPARE(errors.texts.size(), 2);
    QCOMPARE(errors.texts[1], busy);
    QVERIFY(readAll(storeFile(configHome)) == before);

    // Free again: the fields never showed the stored settings, so a save puts
    // only what was typed over them, and the window's near-empty fields nowhere.
    hold.closeWriteChannel();
    QVERIFY(hold.waitForFinished(30000));
    QCOMPARE(hold.exitCode(), 0);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(errors.texts.size(), 2);
    QStringList expected = stored;
    expected[3] = QStringLiteral("9999");

    // "Restaura Configurações" shows them; from then on saving works.
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    QCOMPARE(fieldTexts(), expected);
    form->Edit5->setText(QStringLiteral("8888"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(errors.texts.size(), 2);
    expected[4] = QStringLiteral("8888");
    setFields({});
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    QCOMPARE(fieldTexts(), expected);
}

void tst_faults_store::untrustedStoreAtTheFirstActivation_data()
{
    QTest::addColumn<bool>("otherAccount"); // else this account's folder, writable by all
    QTest::newRow("folder writable by all") << false;
    QTest::newRow("folder of another account") << true;
}

void tst_faults_store::untrustedStoreAtTheFirstActivation()
{
    QFETCH(bool, otherAccount);
    const passwd *nobody = ::getpwnam("nobody");
    if (otherAccount && (::geteuid() != 0 || !nobody))
        QSKIP("needs root and the account nobody, to give the store to another account");
    // Settings that someone else wrote: a start script of theirs.
    storeSettings({QStringLiteral("admin"), QStringLiteral("/tmp/their-z2.py"), QStringLiteral("/tmp/their-python")});
    const QString folder = configHome + QStringLiteral("/Quintrel");
    QFile::remove(storeFile(configHome) + QStringLiteral(".lock"));
    if (otherAccount) {
        for (const QString &p : {folder, storeFile(configHome)})
            QCOMPARE(::lchown(QFile::encodeName(p).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), otherAccount ? 0755 : 0777), 0);
    const QByteArray before = readAll(storeFile(configHome));

    form = std::make_unique<TForm1>();
    Form1 = form.get();
    const QStringList empty = fieldTexts();
    ErrorBoxes errors;
    showAndActivate();
    QTRY_COMPARE(errors.texts.size(), 1);
    const QString why = otherAccount ? QStringLiteral("pertence a outra conta")
                                     : QStringLiteral("pode ser alterado por outras contas (direitos 0777)");
    QVERIFY2(errors.texts.first().startsWith(QStringLiteral("O caminho '%1' %2").arg(folder, why)),
             qPrintable(errors.texts.first()));
    QVERIFY(
        errors.texts.first().endsWith(QStringLiteral(" As configurações não são carregadas dele nem salvas nele.")));
    // Nothing of theirs is in the fields, so "Iniciar" cannot run it.
    QCOMPARE(fieldTexts(), empty);

    form->TabbedNotebook1->setCurrentIndex(1); // "Configurações"
    setFields(fieldsOf(QStringLiteral("mine"), 0));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTRY_COMPARE(errors.texts.size(), 2);
    QCOMPARE(errors.texts[1], errors.texts[0]);
    QVERIFY(readAll(storeFile(configHome)) == before);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg")});
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), otherAccount ? 0755 : 0777);
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--store-hold") {
        QCoreApplication app(argc, argv);
        return holder();
    }
    if (argc == 4 && std::string_view(argv[1]) == "--store-worker") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return worker(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    QApplication app(argc, argv);
    tst_faults_store test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults_store.moc"
