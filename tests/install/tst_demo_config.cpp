// The first-run demo configuration: stored only where no settings are, in the form
// the program loads, with a plain-text password that the next save seals.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

#include "platform/data_protection/data_protection.h"
#include "platform/registry/registry.h"
#include "settings/settings_io.h"

namespace {

// Both paths are set at build time from QUINTREL_SOURCE_DIR, so the test runs the script as it is
// in the source tree, not an installed copy.
const QString kScript = QStringLiteral(QUINTREL_SOURCE_DIR "/tools/demo-config.sh");
const QString kServer = QStringLiteral(QUINTREL_SOURCE_DIR "/tools/demo-server/quintrel-demo-server.py");

// What is in the store before the script runs.
enum class Before { Nothing, FirstStart, Settings, PasswordOnly, Foreign };

// Line edits without a window, so that settings_io can load into them and save from them. The
// position decides the meaning: 0 is the user, 1 the server script, 2 the Python interpreter, 3 to
// 5 the HTTP, FTP and WebDAV ports, 6 the password.
struct Fields
{
    std::array<std::unique_ptr<QLineEdit>, 7> edits;
    Fields()
    {
        for (auto &e : edits)
            e = std::make_unique<QLineEdit>();
    }
    // The pointers are borrowed: this object keeps ownership and must outlive their use by load()
    // or save().
    settings_io::Fields raw() const
    {
        settings_io::Fields f{};
        for (std::size_t i = 0; i < f.size(); ++i)
            f[i] = edits[i].get();
        return f;
    }
    QString text(std::size_t i) const { return edits[i]->text(); }
};

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace that holds
// Before.
Q_DECLARE_METATYPE(Before)

class tst_DemoConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { data_protection::setMachineIdForTesting(std::nullopt); }
    void storesOnlyWhereNothingIs_data();
    void storesOnlyWhereNothingIs();
    void passwordSealedOnNextSave_data();
    void passwordSealedOnNextSave();

private:
    // The file behind HKEY_LOCAL_MACHINE, inside the configuration folder that init() redirects.
    QString storeFile() const { return config_->path() + QStringLiteral("/Quintrel/HKEY_LOCAL_MACHINE.reg"); }
    QByteArray readStore() const;
    // Runs the script as the run command does; its terminal output.
    QString runScript(const QStringList &extraEnv = {});

    std::unique_ptr<QTemporaryDir> config_;
};

// Runs before each data row, so no row sees the store of the one before. The variables are set in
// this process and passed on to the script by runScript(), which makes both work on the same
// temporary store. The data folder is redirected too, because sealing without a machine id keeps
// its key there.
void tst_DemoConfig::init()
{
    config_ = std::make_unique<QTemporaryDir>();
    QVERIFY(config_->isValid());
    qputenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (config_->path() + QStringLiteral("/data")).toLocal8Bit());
}

QByteArray tst_DemoConfig::readStore() const
{
    QFile f(storeFile());
    // A missing store reads as empty, so a store that did not exist can be compared like one that
    // did.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString tst_DemoConfig::runScript(const QStringList &extraEnv)
{
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    // Demo credentials set in the developer's own shell would change the expected admin and demo.
    // They are taken out first and extraEnv is added afterwards, so a row's own values survive.
    env.removeIf([](const QString &v) { return v.startsWith(QLatin1String("QUINTREL_DEMO_")); });
    p.setEnvironment(env + extraEnv);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kScript, {});
    // The warning takes the output out of the process, so after a failure the caller gets an empty
    // text and its check of the wording fails too.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("demo-config.sh failed: %s", p.readAll().constData());
    return QString::fromUtf8(p.readAll());
}

void tst_DemoConfig::storesOnlyWhereNothingIs_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("stores");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    // Rows that expect nothing stored leave user and password empty, as the test returns before it
    // reads them.
    const QString admin = QStringLiteral("admin"), demo = QStringLiteral("demo");
    QTest::newRow("no store yet") << Before::Nothing << QStringList() << true << admin << demo;
    QTest::newRow("empty key of a first start") << Before::FirstStart << QStringList() << true << admin << demo;
    // The space, the quotes and the backslash test the escaping: the password has to come back
    // from the store character for character.
    QTest::newRow("demo credentials of one's own")
        << Before::Nothing
        << QStringList{QStringLiteral("QUINTREL_DEMO_USER=zope"),
                       QStringLiteral("QUINTREL_DEMO_PASSWORD=p@ss \"w\\d\"")}
        << true << QStringLiteral("zope") << QStringLiteral("p@ss \"w\\d\"");
    QTest::newRow("settings stored") << Before::Settings << QStringList() << false << QString() << QString();
    QTest::newRow("only a password stored") << Before::PasswordOnly << QStringList() << false << QString() << QString();
    QTest::newRow("a file not of the store") << Before::Foreign << QStringList() << false << QString() << QString();
}

void tst_DemoConfig::storesOnlyWhereNothingIs()
{
    QFETCH(Before, before);
    QFETCH(QStringList, env);
    QFETCH(bool, stores);
    QFETCH(QString, user);
    QFETCH(QString, password);

    // FirstStart opens the key with creation allowed and writes no value, so the store holds just
    // the bare key. Settings and PasswordOnly add a single value each, which must be enough for
    // the script to hold back.
    if (before != Before::Nothing && before != Before::Foreign) {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(QString::fromUtf16(settings_io::kKeyPath), true));
        if (before == Before::Settings)
            reg.WriteString(QStringLiteral("HTTP"), QStringLiteral("9673"));
        if (before == Before::PasswordOnly)
            reg.WriteString(QStringLiteral("coisinha"), QStringLiteral("x"));
    }
    // The folder has to be made first, since QFile creates no folders. The file is closed at the
    // end of this block, so its text is on disk before readStore() takes the copy to compare with.
    if (before == Before::Foreign) {
        QVERIFY(QDir().mkpath(config_->path() + QStringLiteral("/Quintrel")));
        QFile f(storeFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\nHTTP=8080\n");
    }
    const QByteArray old = readStore();

    const QString said = runScript(env);

    if (!stores) {
        QCOMPARE(readStore(), old);
        // The shorter wording is checked here because it has to fit all the refusing rows; the
        // second run below expects the full phrase.
        QVERIFY2(said.contains(QLatin1String("left as")), qPrintable(said));
        return;
    }
    QVERIFY2(said.contains(QLatin1String("a demo configuration is now in")), qPrintable(said));
    Fields fields;
    settings_io::load(fields.raw());
    QCOMPARE(fields.text(0), user);
    // Canonical paths are compared, so a link or a ".." in either spelling makes no difference.
    QCOMPARE(QFileInfo(fields.text(1)).canonicalFilePath(), QFileInfo(kServer).canonicalFilePath());
    const QFileInfo python(fields.text(2));
    // A versioned name such as python3.12 passes as well as plain python3.
    QVERIFY2(python.isExecutable() && python.fileName().startsWith(QLatin1String("python3")),
             qPrintable(fields.text(2)));
    QList<int> ports;
    // Each port must be a whole number from 1 to 65535 and differ from those before it, since the
    // three services cannot share one. A text like "80a" leaves ok false, and 0 fails the range.
    for (std::size_t i : {3, 4, 5}) {
        bool ok = false;
        const int port = fields.text(i).toInt(&ok);
        QVERIFY2(ok && port > 0 && port < 65536, qPrintable(fields.text(i)));
        QVERIFY(!ports.contains(port));
        ports << port;
    }
    QCOMPARE(fields.text(6), password);
    // What the terminal is told is what was stored.
    QVERIFY(said.contains(QStringLiteral("HTTP %1, FTP %2, WebDAV %3").arg(ports[0]).arg(ports[1]).arg(ports[2])));

    // A second run finds the settings and leaves them.
    const QByteArray stored = readStore();
    // This run gets no extra environment, so in the row with its own credentials it also shows
    // that the defaults do not replace them.
    QVERIFY(runScript().contains(QLatin1String("left as they are")));
    QCOMPARE(readStore(), stored);
}

void tst_DemoConfig::passwordSealedOnNextSave_data()
{
    QTest::addColumn<bool>("machineId");
    QTest::newRow("machine with an id") << true;
    // Many containers: the account's own key seals instead.
    QTest::newRow("machine without an id") << false;
}

// Follows one password through the store: plain from the script, loaded as it is, sealed by
// save(), then loaded again.
void tst_DemoConfig::passwordSealedOnNextSave()
{
    QFETCH(bool, machineId);
    // An empty string means a machine without an id, whereas the nullopt in cleanup() goes back to
    // the real one. The override holds in this process, where load() and save() run.
    data_protection::setMachineIdForTesting(machineId ? std::string("0123456789abcdef0123456789abcdef")
                                                      : std::string());
    runScript();
    QVERIFY(readStore().contains("\"coisinha\"=\"demo\""));
    Fields fields;
    settings_io::load(fields.raw());
    QCOMPARE(fields.text(6), QStringLiteral("demo"));
    settings_io::save(fields.raw());
    const QByteArray sealed = readStore();
    // Both checks are needed: the first alone would also pass if save() had dropped the password.
    QVERIFY(!sealed.contains("\"coisinha\"=\"demo\""));
    QVERIFY(sealed.contains("\"coisinha\"="));
    // A fresh set of edits, so the values compared come from the store and are not left over from
    // the first load.
    Fields again;
    settings_io::load(again.raw());
    for (std::size_t i = 0; i < 7; ++i)
        QCOMPARE(again.text(i), fields.text(i));
}

QTEST_MAIN(tst_DemoConfig)
#include "tst_demo_config.moc"
