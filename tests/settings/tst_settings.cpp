// The settings page at work: load at the first activation and on "Restaura
// Configurações", save on "Salvar Configurações", the sealed password, the pickers.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/principal.h"
#include "platform/data_protection/data_protection.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "platform/widgets/open_dialog.h"
#include "settings/settings_io.h"
#include "tests/common/error_boxes.h"
#include "tests/common/next_modal.h"

namespace {

// Drives a real TForm1 by clicks and activation and checks its seven fields, the store file and
// the error boxes. The tests put values into the store, load them with Button5 or the first
// activation, save with Button1, and read the store again on their own. kNames and fields() have
// the same order, so one index means the same setting in both. Load and save follow that order
// too, which the tests that stop half way depend on. init() gives each test and each data row an
// empty folder of its own.
const QStringList kNames = {QStringLiteral("administrador"), QStringLiteral("z2.py"), QStringLiteral("python.exe"),
                            QStringLiteral("HTTP"),          QStringLiteral("FTP"),   QStringLiteral("WebDAV"),
                            QStringLiteral("coisinha")};

// A file that can't be opened gives an empty array, so a missing file and an empty one look alike
// to the caller.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A store file as a person might write it: the seven values as texts, but the
// one at `dwordAt` (if any) a double word.
QByteArray storeText(const QStringList &values, int dwordAt)
{
    // Values go in as they are, without the escapes that the format needs for quotes and
    // backslashes, so callers must pass texts that have neither.
    QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quintrel]\r\n";
    for (int i = 0; i < 7; ++i) {
        text += '"' + kNames[i].toUtf8() + "\"=";
        // The digits after "dword:" are hexadecimal, so this is 80. With dwordAt at -1 no index
        // matches and all seven are texts.
        text += i == dwordAt ? QByteArray("dword:00000050") : '"' + values[i].toUtf8() + '"';
        text += "\r\n";
    }
    return text;
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void firstStartCreatesAnEmptyKey();
    void savedFieldsComeBackInTheNextRun();
    void otherTypeStopsTheLoad_data();
    void otherTypeStopsTheLoad();
    void plainPasswordIsSealedOnSave_data();
    void plainPasswordIsSealedOnSave();
    void emptyPasswordSavedSealed();
    void storeFromAnotherMachine_data();
    void storeFromAnotherMachine();
    void saveStopsAtTheFailingValue();
    void restoreReplacesEveryField();
    void longValuesKeptWhole_data();
    void longValuesKeptWhole();
    void damagedStoreIsShownAndKept();
    void saveAfterAnUnreadStore_data();
    void saveAfterAnUnreadStore();
    void saveAfterALoadStoppedHalfWay_data();
    void saveAfterALoadStoppedHalfWay();
    void pickers_data();
    void pickers();
    void pickerDialog();
    void nameFilters_data();
    void nameFilters();

private:
    QString storeFile() const { return dir_->path() + QStringLiteral("/config/Quintrel/HKEY_LOCAL_MACHINE.reg"); }
    QList<QLineEdit *> fields() const
    {
        return {form_->Edit1, form_->Edit2, form_->Edit3, form_->Edit4, form_->Edit5, form_->Edit6, form_->Edit7};
    }
    void fill(const QString &prefix)
    {
        for (int i = 0; i < 7; ++i)
            fields()[i]->setText(prefix + QString::number(i));
    }
    void newWindow()
    {
        Form1 = nullptr;
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
    }
    static QString storedValue(const QString &name)
    {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        if (!reg.OpenKey(QStringLiteral("Software\\Quintrel"), false))
            return QStringLiteral("<no key>");
        return reg.ReadString(name);
    }
    // The type of a stored value as the file has it; -1 when it is missing.
    int storedType(const QString &name) const
    {
        const QByteArray text = readFile(storeFile());
        const auto parsed = registry_store::parse(std::string_view(text.constData(), std::size_t(text.size())),
                                                  "HKEY_LOCAL_MACHINE");
        const auto *key = parsed.hive ? parsed.hive->find("Software\\Quintrel") : nullptr;
        const auto *value = key ? key->find(name.toStdString()) : nullptr;
        return value ? int(value->type) : -1;
    }
    static void store(const QStringList &values)
    {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(QStringLiteral("Software\\Quintrel"), true));
        for (int i = 0; i < values.size(); ++i)
            if (!values[i].isNull())
                reg.WriteString(kNames[i], values[i]);
    }

    // Overwrites the file in place, which keeps its access rights. The folder must already exist,
    // so call store() first.
    void writeStore(const QByteArray &text)
    {
        QFile f(storeFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(text), text.size());
    }

    // Not released in cleanup() but replaced by the next init(), so the folder is still there
    // while the window is being destroyed.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;
    // Collects the texts and captions of the error boxes since init(). Tests compare the whole
    // list or its size, so an unexpected box fails them too.
    std::unique_ptr<ErrorBoxes> boxes_;
};

void tst_Settings::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Set before the window is made and before any TRegistry is used, so that the tests work on
    // the temporary folder and not on the settings of the account running them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path() + QStringLiteral("/config")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_->path() + QStringLiteral("/state")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->path() + QStringLiteral("/data")));
    boxes_ = std::make_unique<ErrorBoxes>();
    newWindow();
}

// The window goes first, while the box recorder still exists. The machine id is reset here because
// a test that fails returns early and would leave its id to the next one.
void tst_Settings::cleanup()
{
    form_.reset();
    Form1 = nullptr;
    boxes_.reset();
    data_protection::setMachineIdForTesting(std::nullopt);
}

void tst_Settings::firstStartCreatesAnEmptyKey()
{
    QVERIFY(!QFile::exists(storeFile()));
    // Typed before the first activation, so that the empty fields checked below can only come from
    // the load.
    fill(QStringLiteral("digitado"));
    form_->show();
    form_->activateWindow();
    // Activation comes through the window system some time after the call, hence the wait for the
    // file that the load creates.
    QTRY_VERIFY(QFile::exists(storeFile()));
    for (QLineEdit *e : fields())
        QCOMPARE(e->text(), QString());
    QVERIFY(boxes_->texts.isEmpty());
    const QByteArray text = readFile(storeFile());
    const auto parsed = registry_store::parse(text.toStdString(), "HKEY_LOCAL_MACHINE");
    QVERIFY(parsed.hive);
    QVERIFY(parsed.hive->find("Software\\Quintrel"));
    // The key is there but holds no values: starting the program does not store empty settings.
    QVERIFY(parsed.hive->find("Software\\Quintrel")->values.empty());
}

void tst_Settings::savedFieldsComeBackInTheNextRun()
{
    // The blanks around 1980 and the lone hyphen have to come back as they are; nothing is trimmed
    // or checked as a port on the way.
    const QStringList values = {QStringLiteral("admin"),
                                QStringLiteral("/opt/Zope/z2.py"),
                                QStringLiteral("/usr/bin/python3"),
                                QStringLiteral("8080"),
                                QStringLiteral("-"),
                                QStringLiteral(" 1980 "),
                                QStringLiteral("s3nh@ de acentuação")};
    for (int i = 0; i < 7; ++i)
        fields()[i]->setText(values[i]);
    form_->Button1->click();
    QVERIFY(boxes_->texts.isEmpty());

    // The password is nowhere in the file as it was typed.
    const QByteArray file = readFile(storeFile());
    QVERIFY(!file.contains(values[6].toUtf8()));
    // The part of the password without accents, which would be found even if the accented letters
    // had been written in another encoding.
    QVERIFY(!file.contains("acentua"));
    QCOMPARE(storedValue(QStringLiteral("HTTP")), QStringLiteral("8080"));
    QCOMPARE(settings_io::unsealPassword(storedValue(QStringLiteral("coisinha"))), values[6]);

    // End, start again: the first activation brings every field back.
    newWindow();
    form_->show();
    form_->activateWindow();
    // Only the first field is waited for. The load fills all seven in one go, so the others can be
    // compared directly afterwards.
    QTRY_COMPARE(form_->Edit1->text(), values[0]);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(fields()[i]->text(), values[i]);
    QVERIFY(boxes_->texts.isEmpty());
}

void tst_Settings::otherTypeStopsTheLoad_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("type");
    QTest::newRow("HTTP as a double word") << 3 << int(registry_store::REG_DWORD);
    QTest::newRow("administrador as binary") << 0 << int(registry_store::REG_BINARY);
    QTest::newRow("coisinha as a double word") << 6 << int(registry_store::REG_DWORD);
}

void tst_Settings::otherTypeStopsTheLoad()
{
    QFETCH(int, at);
    QFETCH(int, type);
    QStringList values;
    // The null at this index makes store() skip the value, which is then written with the other
    // type below.
    for (int i = 0; i < 7; ++i)
        values << (i == at ? QString() : QStringLiteral("guardado%1").arg(i));
    store(values);
    {
        // In a block of its own so that this TRegistry is gone before the window reads the store.
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(QStringLiteral("Software\\Quintrel"), true));
        if (type == registry_store::REG_DWORD)
            reg.WriteInteger(kNames[at], 8080);
        else
            reg.WriteBinaryData(kNames[at], QByteArray("\x01\x02", 2));
    }
    fill(QStringLiteral("antes"));
    form_->Button5->click();
    QCOMPARE(boxes_->texts, QStringList{QStringLiteral("Invalid data type for '%1'").arg(kNames[at])});
    QCOMPARE(boxes_->captions, QStringList{QStringLiteral("Quintrel")});
    // The load stops at the bad value and undoes nothing. With HTTP (index 3) as a double word,
    // fields 0 to 2 show "guardado" and fields 3 to 6 keep "antes".
    for (int i = 0; i < 7; ++i)
        QCOMPARE(fields()[i]->text(), i < at ? QStringLiteral("guardado%1").arg(i) : QStringLiteral("antes%1").arg(i));
}

void tst_Settings::plainPasswordIsSealedOnSave_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("plain text") << QStringLiteral("hunter2-zope");
    // Decodes without an error, so being valid Base64 must not be enough for a stored text to be
    // taken as a seal.
    QTest::newRow("plain text that is valid Base64") << QStringLiteral("QUJDRA==");
    QTest::newRow("plain text with accents") << QStringLiteral("pão de açúcar");
    // It looks like a seal but can't be opened, so it is treated like any other plain text: shown,
    // and sealed as it stands on the next save.
    QTest::newRow("a seal cut short") << QStringLiteral("UVNMMX5TqstgZMRqPsS8Z9VSo/lZ/HbVmfKp6QV934+ksOjAkWZJVQsY");
}

void tst_Settings::plainPasswordIsSealedOnSave()
{
    QFETCH(QString, plain);
    store({QStringLiteral("admin"), {}, {}, {}, {}, {}, plain});
    form_->Button5->click();
    // A stored password that is not a seal is shown as it is and raises no box; only the save
    // turns it into a seal.
    QCOMPARE(form_->Edit7->text(), plain);
    form_->Button1->click();
    QVERIFY(boxes_->texts.isEmpty());
    const QString stored = storedValue(QStringLiteral("coisinha"));
    QVERIFY(stored != plain);
    QVERIFY(!readFile(storeFile()).contains(QByteArray("\"coisinha\"=\"" + plain.toUtf8() + '"')));
    QCOMPARE(settings_io::unsealPassword(stored), plain);
    // Another text is put in first, so that the match below comes from the load and not from what
    // the field still held.
    form_->Edit7->setText(QStringLiteral("outra"));
    form_->Button5->click();
    QCOMPARE(form_->Edit7->text(), plain);
}

void tst_Settings::emptyPasswordSavedSealed()
{
    fill(QStringLiteral("v"));
    form_->Edit7->clear();
    form_->Button1->click();
    const QString stored = storedValue(QStringLiteral("coisinha"));
    QVERIFY(!stored.isEmpty());
    // The option makes decoding fail at the first character that is not Base64; by default such
    // characters are skipped and the check would prove little.
    QVERIFY(QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    form_->Edit7->setText(QStringLiteral("digitada"));
    form_->Button5->click();
    // An empty password is stored as a seal and not as an empty text, and loading it empties the
    // field again.
    QCOMPARE(form_->Edit7->text(), QString());
    QVERIFY(boxes_->texts.isEmpty());
}

namespace {

// Where a password was sealed, and where it is loaded after: the test hook's
// machine id ("" a machine without one, which seals with the account's key),
// and what became of the account's key file in between.
struct Sealing
{
    std::string sealedOn;
    std::string loadedOn;
    QString keyFile; // "kept", "removed", "replaced"
};

} // namespace

Q_DECLARE_METATYPE(Sealing)

void tst_Settings::storeFromAnotherMachine_data()
{
    const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    QTest::addColumn<Sealing>("sealing");
    QTest::addColumn<QString>("why"); // what the message adds of the sealing key, if anything
    QTest::newRow("a machine of another id") << Sealing{a, b, QStringLiteral("kept")} << QString();
    QTest::newRow("a machine without an id") << Sealing{a, std::string(), QStringLiteral("kept")} << QString();
    QTest::newRow("the account's key not there")
        << Sealing{std::string(), std::string(), QStringLiteral("removed")} << QStringLiteral("sealing.key");
    QTest::newRow("another account key in its place")
        << Sealing{std::string(), b, QStringLiteral("replaced")} << QString();
}

void tst_Settings::storeFromAnotherMachine()
{
    QFETCH(Sealing, sealing);
    QFETCH(QString, why);
    data_protection::setMachineIdForTesting(sealing.sealedOn);
    fill(QStringLiteral("v"));
    form_->Edit7->setText(QStringLiteral("senha"));
    form_->Button1->click();
    QVERIFY(boxes_->texts.isEmpty());
    const QString stored = storedValue(QStringLiteral("coisinha"));

    // The same file opened elsewhere, or with the account's key gone or another.
    const QString keyFile = dir_->path() + QStringLiteral("/data/Quintrel/sealing.key");
    if (sealing.keyFile != QLatin1String("kept"))
        QVERIFY(QFile::remove(keyFile));
    if (sealing.keyFile == QLatin1String("replaced")) {
        QFile other(keyFile);
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(other.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(other.write(QByteArray(32, 'k')), 32);
    }
    data_protection::setMachineIdForTesting(sealing.loadedOn);
    newWindow();
    form_->Edit7->setText(QStringLiteral("antes"));
    form_->show();
    form_->activateWindow();

    // Said, and the field empty: the seal's text is no password.
    QTRY_COMPARE(boxes_->texts.size(), 1);
    const QString told = QStringLiteral("A senha guardada não pode ser aberta nesta máquina: foi selada em outra, ou "
                                        "com uma chave que não está aqui. Ela fica guardada como está até que uma "
                                        "nova senha seja digitada e salva; o campo da senha fica vazio.");
    if (why.isEmpty())
        QCOMPARE(boxes_->texts[0], told);
    else
        QVERIFY2(boxes_->texts[0].startsWith(told + u' ') && boxes_->texts[0].contains(why),
                 qPrintable(boxes_->texts[0]));
    for (int i = 0; i < 6; ++i)
        QCOMPARE(fields()[i]->text(), QStringLiteral("v%1").arg(i));
    QCOMPARE(form_->Edit7->text(), QString());

    // Another setting changed and saved: the seal stays as it is, to open
    // again where it was made.
    form_->Edit5->setText(QStringLiteral("9021"));
    form_->Button1->click();
    QCOMPARE(boxes_->texts.size(), 1);
    QCOMPARE(storedValue(QStringLiteral("FTP")), QStringLiteral("9021"));
    QCOMPARE(storedValue(QStringLiteral("coisinha")), stored);

    // A password typed here replaces it.
    QTest::keyClicks(form_->Edit7, QStringLiteral("nova"));
    form_->Button1->click();
    QVERIFY2(boxes_->texts.size() == 1, qPrintable(boxes_->texts.join(u'|')));
    QCOMPARE(settings_io::unsealPassword(storedValue(QStringLiteral("coisinha"))), QStringLiteral("nova"));
    form_->Button5->click();
    QCOMPARE(boxes_->texts.size(), 1);
    QCOMPARE(form_->Edit7->text(), QStringLiteral("nova"));
}

void tst_Settings::saveStopsAtTheFailingValue()
{
    // Old values in every place, so that afterwards each one tells whether the save reached it.
    store({QStringLiteral("velho0"), QStringLiteral("velho1"), QStringLiteral("velho2"), QStringLiteral("velho3"),
           QStringLiteral("velho4"), QStringLiteral("velho5"), QStringLiteral("velho6")});
    fill(QStringLiteral("novo"));
    // No key at all: a machine without an id, and the account's key cannot be
    // made (its data folder is a file). The password cannot be sealed, and is not stored.
    data_protection::setMachineIdForTesting(std::string());
    QFile notAFolder(dir_->path() + QStringLiteral("/data"));
    QVERIFY(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    form_->Button1->click();
    QCOMPARE(boxes_->texts, QStringList{QStringLiteral("Failed to set data for 'coisinha'")});
    // The password is saved last. The six values before it are already replaced when sealing fails
    // and are not rolled back, while the old password stays untouched.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(storedValue(kNames[i]), QStringLiteral("novo%1").arg(i));
    QCOMPARE(storedValue(QStringLiteral("coisinha")), QStringLiteral("velho6"));
}

void tst_Settings::restoreReplacesEveryField()
{
    store({QStringLiteral("admin"), {}, {}, QStringLiteral("8080"), {}, {}, {}});
    fill(QStringLiteral("digitado"));
    form_->Button5->click();
    QVERIFY(boxes_->texts.isEmpty());
    const QStringList expected = {QStringLiteral("admin"), {}, {}, QStringLiteral("8080"), {}, {}, {}};
    // A value missing from the store empties its field; keeping the typed text would mix old input
    // with loaded settings.
    for (int i = 0; i < 7; ++i)
        QCOMPARE(fields()[i]->text(), expected[i]);
}

void tst_Settings::longValuesKeptWhole_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("length");
    // QLineEdit holds 32767 characters unless told otherwise, so 32768 is the first length that
    // would be cut.
    QTest::newRow("user name, one more than a default field holds") << 0 << 32768;
    QTest::newRow("path, 100,000 characters") << 1 << 100000;
    QTest::newRow("password, 100,000 characters") << 6 << 100000;
}

void tst_Settings::longValuesKeptWhole()
{
    QFETCH(int, field);
    QFETCH(int, length);
    QString text;
    // Running numbers, "0|1|2|" and so on, make a piece lost or repeated in the middle visible,
    // which a row of equal letters would not.
    for (int i = 0; text.size() < length; ++i)
        text += QString::number(i) + u'|';
    text.truncate(length);
    QStringList values(7, QStringLiteral("curto"));
    values[field] = text; // a password in plain text loads as it stands
    store(values);

    form_->Button5->click();
    // The sizes are compared first, so a cut value is reported as two numbers and not as two huge
    // texts.
    QCOMPARE(fields()[field]->text().size(), text.size());
    QCOMPARE(fields()[field]->text(), text);
    // Typing goes on past it, and the save stores all of it.
    QTest::keyClick(fields()[field], Qt::Key_End);
    // A field filled exactly to its limit would show the loaded text whole but take no more keys;
    // typing at the end rules that out.
    QTest::keyClicks(fields()[field], QStringLiteral("fim"));
    form_->Button1->click();
    QVERIFY2(boxes_->texts.isEmpty(), qPrintable(boxes_->texts.join(u'|')));
    const QString stored = storedValue(kNames[field]);
    QCOMPARE(field == 6 ? settings_io::unsealPassword(stored) : stored, text + QStringLiteral("fim"));
}

void tst_Settings::damagedStoreIsShownAndKept()
{
    const QByteArray garbage = readFile(QStringLiteral(QUINTREL_FIXTURES "/store/unterminated.reg"));
    // A regular save of one value, so that the folder and the file exist before the contents are
    // replaced with the damaged text.
    store({QStringLiteral("admin")});
    QFile f(storeFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(garbage);
    f.close();

    fill(QStringLiteral("antes"));
    form_->Button5->click();
    form_->Button1->click();
    // One box for the load and one for the save. The save has to read the store before it writes,
    // and it stops there too.
    QCOMPARE(boxes_->texts.size(), 2);
    for (const QString &t : boxes_->texts) {
        QVERIFY2(t.startsWith(QStringLiteral("O arquivo de configurações '%1' está danificado").arg(storeFile())),
                 qPrintable(t));
        QVERIFY(t.contains(QStringLiteral("não tem as aspas de fechamento")));
    }
    QCOMPARE(form_->Edit1->text(), QStringLiteral("antes0"));
    // Compared byte for byte: a save that wrote a fresh store over the damaged one would destroy
    // what could still be mended by hand.
    QVERIFY(readFile(storeFile()) == garbage);
}

void tst_Settings::saveAfterAnUnreadStore_data()
{
    QTest::addColumn<QString>("meanwhile"); // what becomes of the damaged file before the save
    QTest::addColumn<bool>("typed");        // a field typed into before the save
    QTest::addColumn<bool>("refused");
    QTest::newRow("mended: the settings are there again") << QStringLiteral("mended") << false << true;
    QTest::newRow("mended, a port typed") << QStringLiteral("mended") << true << false;
    QTest::newRow("mended, other values only") << QStringLiteral("other values") << false << false;
    QTest::newRow("removed") << QStringLiteral("removed") << false << false;
}

void tst_Settings::saveAfterAnUnreadStore()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, typed);
    QFETCH(bool, refused);
    const QByteArray garbage = readFile(QStringLiteral(QUINTREL_FIXTURES "/store/unterminated.reg"));
    store({QStringLiteral("admin")});
    const QByteArray sound = readFile(storeFile());
    QFile f(storeFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(garbage);
    f.close();
    form_->Button5->click(); // the load that could not read the store
    QCOMPARE(boxes_->texts.size(), 1);

    if (meanwhile == QLatin1String("mended")) {
        QVERIFY(QFile::remove(storeFile()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(sound);
        f.close();
    } else if (meanwhile == QLatin1String("other values")) {
        QVERIFY(QFile::remove(storeFile()));
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(QStringLiteral("Software\\Quintrel"), true));
        reg.WriteString(QStringLiteral("outro"), QStringLiteral("valor"));
    } else {
        QVERIFY(QFile::remove(storeFile()));
    }
    const QByteArray beforeSave = readFile(storeFile());
    fill(QStringLiteral("digitado"));
    if (typed)
        QTest::keyClicks(form_->Edit4, QStringLiteral("9090"));
    form_->Button1->click();
    if (typed) {
        // What was typed is saved; the stored value never shown stays.
        QCOMPARE(boxes_->texts.size(), 1);
        QCOMPARE(storedValue(kNames[0]), QStringLiteral("admin"));
        QCOMPARE(storedValue(kNames[3]), QStringLiteral("digitado39090"));
        return;
    }
    if (!refused) {
        QCOMPARE(boxes_->texts.size(), 1);
        QCOMPARE(storedValue(kNames[0]), QStringLiteral("digitado0"));
        return;
    }
    // The stored settings were never shown: the save says so and keeps them.
    QCOMPARE(boxes_->texts.size(), 2);
    QCOMPARE(boxes_->texts[1],
             QStringLiteral("As configurações guardadas não foram carregadas na janela; salvar agora as substituiria "
                            "sem que fossem vistas, e nada foi salvo. Carregue-as antes com \"Restaura "
                            "Configurações\"."));
    QVERIFY(readFile(storeFile()) == beforeSave);
    // Once they have been loaded, the next save goes through.
    form_->Button5->click();
    QCOMPARE(form_->Edit1->text(), QStringLiteral("admin"));
    form_->Edit4->setText(QStringLiteral("9090"));
    form_->Button1->click();
    QCOMPARE(boxes_->texts.size(), 2);
    QCOMPARE(storedValue(kNames[0]), QStringLiteral("admin"));
    QCOMPARE(storedValue(kNames[3]), QStringLiteral("9090"));
}

void tst_Settings::saveAfterALoadStoppedHalfWay_data()
{
    QTest::addColumn<int>("at");            // the value stored as a double word
    QTest::addColumn<bool>("atActivation"); // else on "Restaura Configurações"
    QTest::addColumn<QString>("retyped");   // the value's new text; picked for z2.py
    QTest::newRow("HTTP, at the first activation") << 3 << true << QStringLiteral("9090");
    QTest::newRow("HTTP, on Restaura Configurações") << 3 << false << QStringLiteral("9090");
    QTest::newRow("coisinha, on Restaura Configurações") << 6 << false << QStringLiteral("nova");
    QTest::newRow("z2.py, picked again") << 1 << false << QStringLiteral("/srv/Zope/z2.py");
    QTest::newRow("administrador, nothing loaded") << 0 << false << QStringLiteral("zope");
}

void tst_Settings::saveAfterALoadStoppedHalfWay()
{
    QFETCH(int, at);
    QFETCH(bool, atActivation);
    QFETCH(QString, retyped);
    const auto sealed = settings_io::sealPassword(QStringLiteral("guardada"));
    QVERIFY(sealed);
    const QStringList stored = {QStringLiteral("admin"),
                                QStringLiteral("/opt/Zope/z2.py"),
                                QStringLiteral("/usr/bin/python3"),
                                QStringLiteral("8080"),
                                QStringLiteral("8021"),
                                QStringLiteral("8280"),
                                *sealed};
    store({QStringLiteral("admin")}); // the folder and the file, with their rights
    writeStore(storeText(stored, at));
    const QByteArray damaged = readFile(storeFile());
    fill(QStringLiteral("antes"));

    if (atActivation) {
        form_->show();
        form_->activateWindow();
    } else {
        form_->Button5->click();
    }
    QTRY_COMPARE(boxes_->texts, QStringList{QStringLiteral("Invalid data type for '%1'").arg(kNames[at])});

    // Saved: what was loaded, with what is typed over it; the rest as stored.
    QStringList expected = stored;
    if (at > 0) {
        form_->Edit1->setText(QStringLiteral("outro"));
        expected[0] = QStringLiteral("outro");
    }
    form_->Button1->click();
    if (at == 0) {
        // Nothing of the store shown, nothing typed: refused, as for a store never read.
        QCOMPARE(boxes_->texts.size(), 2);
        QVERIFY(boxes_->texts[1].startsWith(QStringLiteral("As configurações guardadas não foram carregadas")));
        QVERIFY(readFile(storeFile()) == damaged);
        boxes_->texts.removeLast();
    }
    QCOMPARE(boxes_->texts.size(), 1);
    QCOMPARE(storedType(kNames[at]), int(registry_store::REG_DWORD));
    for (int i = 0; i < 7; ++i) {
        if (i != at)
            QCOMPARE(storedValue(kNames[i]), expected[i]);
    }

    // The value of the wrong type, typed again, is replaced by the new text.
    QLineEdit *field = fields()[at];
    if (at == 1) {
        TOpenDialog::setNextAnswer(retyped);
        form_->Button2->click();
    } else {
        field->selectAll();
        QTest::keyClicks(field, retyped);
    }
    QCOMPARE(field->text(), retyped);
    form_->Button1->click();
    QVERIFY2(boxes_->texts.size() == 1, qPrintable(boxes_->texts.join(u'|')));
    QCOMPARE(storedType(kNames[at]), int(registry_store::REG_SZ));
    expected[at] = retyped;
    for (int i = 0; i < 6; ++i)
        QCOMPARE(storedValue(kNames[i]), expected[i]);
    if (at == 6)
        QCOMPARE(settings_io::unsealPassword(storedValue(kNames[6])), retyped);
    else
        QCOMPARE(storedValue(kNames[6]), *sealed);

    // The store loads whole again.
    fill(QStringLiteral("depois"));
    form_->Button5->click();
    QCOMPARE(boxes_->texts.size(), 1);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(fields()[i]->text(), expected[i]);
    QCOMPARE(form_->Edit7->text(), at == 6 ? retyped : QStringLiteral("guardada"));
}

void tst_Settings::pickers_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("z2.py confirmed") << 2 << true;
    QTest::newRow("z2.py cancelled") << 2 << false;
    QTest::newRow("python.exe confirmed") << 3 << true;
    QTest::newRow("python.exe cancelled") << 3 << false;
}

void tst_Settings::pickers()
{
    QFETCH(int, button);
    QFETCH(bool, confirm);
    QLineEdit *target = button == 2 ? form_->Edit2 : form_->Edit3;
    QLineEdit *other = button == 2 ? form_->Edit3 : form_->Edit2;
    QPushButton *b = button == 2 ? form_->Button2 : form_->Button3;
    target->setText(QStringLiteral("antes"));
    other->setText(QStringLiteral("outro"));
    // The other picker ran before: its choice must not carry over.
    form_->OpenDialog1->FileName = QStringLiteral("/escolhido/antes");
    form_->OpenDialog1->Filter = QStringLiteral("*.txt");

    const QString path = QStringLiteral("/opt/Zope 2/bin/escolhido");
    TOpenDialog::setNextAnswer(confirm ? std::optional<QString>(path) : std::nullopt);
    b->click();
    QCOMPARE(target->text(), confirm ? path : QStringLiteral("antes"));
    QCOMPARE(other->text(), QStringLiteral("outro"));
    QCOMPARE(form_->OpenDialog1->Filter, button == 2 ? QStringLiteral("*.py") : QStringLiteral("*.exe"));
    if (!confirm)
        QCOMPARE(form_->OpenDialog1->FileName, button == 2 ? QStringLiteral("z2.py") : QStringLiteral("python.exe"));
    // Picked, not saved.
    QVERIFY(!QFile::exists(storeFile()));
}

// Goes through the real QFileDialog, where pickers() only supplies an answer. It covers the
// filters, the proposed name and the way a typed path comes back.
void tst_Settings::pickerDialog()
{
    // An interpreter without ".exe", as on Linux, can be picked.
    const QString python = dir_->path() + QStringLiteral("/python3");
    // Leaves an empty file behind, so that the path typed into the dialog names a file that
    // exists.
    QFile(python).open(QIODevice::WriteOnly);
    form_->show();

    QStringList filters;
    QString proposed;
    // Must be set up before the click, which does not return until the dialog is closed. The
    // lambda runs during that time and fills the variables checked afterwards.
    onNextModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        filters = dialog->nameFilters();
        proposed = dialog->selectedFiles().value(0);
        // As a user would: the full path typed into the file name box, then Open.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(python);
        // QFileDialog makes accept() protected, but it is public in QDialog. The call is virtual,
        // so the dialog's own handling of the typed name still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    form_->Button3->click();
    // The name reads "*.exe" but the pattern behind it is "*", so python3 is not filtered out.
    QCOMPARE(filters, QStringList{QStringLiteral("*.exe (*)")});
    QVERIFY2(proposed.endsWith(QStringLiteral("/python.exe")), qPrintable(proposed));
    QCOMPARE(form_->Edit3->text(), python);

    form_->Edit2->setText(QStringLiteral("antes"));
    onNextModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        filters = dialog->nameFilters();
        proposed = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    form_->Button2->click();
    QCOMPARE(filters, QStringList{QStringLiteral("*.py (*)")});
    QVERIFY2(proposed.endsWith(QStringLiteral("/z2.py")), qPrintable(proposed));
    QCOMPARE(form_->Edit2->text(), QStringLiteral("antes"));
}

void tst_Settings::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // Without a bar the whole text is the name and there is no pattern, which becomes "*" and
    // lists every file.
    QTest::newRow("pattern part empty") << QStringLiteral("*.py") << QStringList{QStringLiteral("*.py (*)")};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("one pair") << QStringLiteral("Python|*.py") << QStringList{QStringLiteral("Python (*.py)")};
    // Bars separate names and patterns in turn. A semicolon between two patterns becomes a blank,
    // the separator QFileDialog expects.
    QTest::newRow("two pairs, two patterns")
        << QStringLiteral("Scripts|*.py;*.pyw|Todos|*.*")
        << QStringList{QStringLiteral("Scripts (*.py *.pyw)"), QStringLiteral("Todos (*.*)")};
    // The closing bar leaves an empty last pattern, which is treated like a missing one.
    QTest::newRow("last pattern empty") << QStringLiteral("A|*.a|B|")
                                        << QStringList{QStringLiteral("A (*.a)"), QStringLiteral("B (*)")};
}

void tst_Settings::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(TOpenDialog::nameFilters(filter), expected);
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
