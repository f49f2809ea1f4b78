// The seven settings in Windows' real registry: what an older program of this
// kind stored (ANSI strings, the password as the Base64 of a machine-scope
// data-protection blob) loads unchanged, and what is saved here reads back in
// such a program. Works on HKEY_LOCAL_MACHINE\Software\Quintrel itself.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "platform/data_protection/data_protection.h"
#include "platform/system/exception.h"
#include "settings/settings_io.h"
#include "tests/common/other_program.h"

namespace other = other_program;

namespace {

// Both this and name() call fromUtf16 without a length, so the path and the value names must end
// in a null character.
const QString kKey = QString::fromUtf16(settings_io::kKeyPath);
constexpr unsigned kString = 1; // REG_SZ
constexpr unsigned kDword = 4;  // REG_DWORD

QString name(std::size_t i) { return QString::fromUtf16(settings_io::kValueNames[i]); }

} // namespace

class tst_SettingsWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void firstLoadCreatesTheKey();
    void olderProgramsSettingsLoad_data();
    void olderProgramsSettingsLoad();
    void savedSettingsReadInAnOlderProgram();
    void otherTypeStopsTheLoad();
    void saveAfterALoadStoppedHalfWay();
    void passwordSealedOnAnotherMachine();

private:
    // Gives each field a text of its own, "digitado0" to "digitado6" for the prefix "digitado", so
    // a field that was skipped or swapped shows up in texts().
    void fill(const QString &prefix)
    {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            fields_[i]->setText(prefix + QString::number(i));
    }
    QStringList texts() const
    {
        QStringList out;
        for (QLineEdit *e : fields_)
            out << e->text();
        return out;
    }

    // The message of the Exception that `act` raises; empty when none.
    template <typename Act>
    static QString errorOf(Act act)
    {
        // Only Exception is caught here; any other type leaves through the caller. An Exception
        // with an empty message would look like success.
        try {
            act();
        } catch (const Exception &e) {
            return e.Message();
        }
        return {};
    }

    // Owns the widgets; fields_ holds plain pointers to them in the same order, so both must be
    // refilled together, as init() does.
    std::array<std::unique_ptr<QLineEdit>, 7> edits_;
    settings_io::Fields fields_{};
};

void tst_SettingsWin::init()
{
    other::removeKey(kKey);
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        edits_[i] = std::make_unique<QLineEdit>();
        fields_[i] = edits_[i].get();
    }
}

void tst_SettingsWin::cleanup()
{
    other::removeKey(kKey);
    data_protection::setMachineIdForTesting(std::nullopt);
}

void tst_SettingsWin::firstLoadCreatesTheKey()
{
    fill(QStringLiteral("digitado"));
    settings_io::load(fields_);
    QVERIFY(other::keyExists(kKey));
    // The typed texts must be gone: loading from a key without values empties the fields rather
    // than leaving them alone.
    QCOMPARE(texts(), QStringList(7, QString()));
}

void tst_SettingsWin::olderProgramsSettingsLoad_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("sealed");
    QTest::newRow("sealed") << QStringLiteral("s3nha") << true;
    QTest::newRow("sealed, accents") << QStringLiteral("administração") << true;
    // An empty password still gives a blob to store, so this differs from having no password
    // value.
    QTest::newRow("sealed, empty") << QString() << true;
    QTest::newRow("plain text") << QStringLiteral("s3nha") << false;
}

void tst_SettingsWin::olderProgramsSettingsLoad()
{
    QFETCH(QString, password);
    QFETCH(bool, sealed);
    const QStringList values = {QStringLiteral("zope"),
                                QStringLiteral("C:\\Zope Site\\z2.py"),
                                QStringLiteral("C:\\Python\\python.exe"),
                                QStringLiteral("8080"),
                                QStringLiteral("-"),
                                QStringLiteral("9800")};
    // The first six values are plain strings; index 6, the password, is stored separately below.
    for (std::size_t i = 0; i < 6; ++i)
        QCOMPARE(other::set(kKey, name(i), kString, other::ansi(values[qsizetype(i)]), true), other::kOk);
    // The terminator comes off before sealing, so that the blob covers the password's bytes alone.
    // It goes back on after the Base64 step, since the registry string needs it.
    QByteArray stored = other::ansi(password).chopped(1);
    if (sealed) {
        const auto blob = other::protect(stored);
        QVERIFY(blob);
        stored = blob->toBase64();
    }
    stored.append('\0');
    QCOMPARE(other::set(kKey, name(6), kString, stored, true), other::kOk);

    settings_io::load(fields_);
    QCOMPARE(texts(), values + QStringList{password});
}

void tst_SettingsWin::savedSettingsReadInAnOlderProgram()
{
    fill(QStringLiteral("valor "));
    fields_[6]->setText(QStringLiteral("s3nha secreta çã"));
    settings_io::save(fields_);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto v = other::query(kKey, name(i), true);
        QCOMPARE(v.status, other::kOk);
        QCOMPARE(v.type, kString);
        QCOMPARE(v.data, other::ansi(fields_[i]->text()));
    }
    const auto v = other::query(kKey, name(6), true);
    QCOMPARE(v.type, kString);
    // Reading back alone would not prove sealing, because a plain text password loads too.
    QVERIFY(!v.data.contains("s3nha"));
    // The stored terminator is cut first: with AbortOnBase64DecodingErrors a null byte would make
    // decoding fail.
    const auto blob = QByteArray::fromBase64Encoding(v.data.chopped(1), QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(blob);
    QCOMPARE(other::unprotect(*blob), std::optional(other::ansi(QStringLiteral("s3nha secreta çã")).chopped(1)));
}

void tst_SettingsWin::otherTypeStopsTheLoad()
{
    for (std::size_t i = 0; i < 7; ++i)
        QCOMPARE(other::set(kKey, name(i), kString, other::ansi(QStringLiteral("guardado")), true), other::kOk);
    // The length 4 is needed because the bytes contain nulls; without it QByteArray would stop
    // after the first byte. Read as a little-endian DWORD they are 0x50, or 80.
    QCOMPARE(other::set(kKey, name(3), kDword, QByteArray("\x50\0\0\0", 4), false), other::kOk);
    fill(QStringLiteral("digitado"));
    QString error;
    try {
        settings_io::load(fields_);
    } catch (const Exception &e) {
        error = e.Message();
    }
    QCOMPARE(error, QStringLiteral("Invalid data type for 'HTTP'"));
    // Loading goes in index order and fills fields as it goes: 0 to 2 hold stored text, while 3,
    // where it stopped, and those after it keep what was typed.
    QCOMPARE(texts(), (QStringList{QStringLiteral("guardado"), QStringLiteral("guardado"), QStringLiteral("guardado"),
                                   QStringLiteral("digitado3"), QStringLiteral("digitado4"),
                                   QStringLiteral("digitado5"), QStringLiteral("digitado6")}));
}

void tst_SettingsWin::saveAfterALoadStoppedHalfWay()
{
    const auto sealed = settings_io::sealPassword(QStringLiteral("guardada"));
    QVERIFY(sealed);
    for (std::size_t i = 0; i < 7; ++i) {
        const QString text = i == 6 ? *sealed : QStringLiteral("guardado%1").arg(i);
        QCOMPARE(other::set(kKey, name(i), kString, other::ansi(text), true), other::kOk);
    }
    QCOMPARE(other::set(kKey, name(3), kDword, QByteArray("\x50\0\0\0", 4), false), other::kOk);
    std::array<other_program::Value, 7> before;
    for (std::size_t i = 0; i < 7; ++i)
        before[i] = other::query(kKey, name(i), true);
    fill(QStringLiteral("antes"));
    QCOMPARE(errorOf([&] { settings_io::load(fields_); }), QStringLiteral("Invalid data type for 'HTTP'"));

    // Saved: what was loaded, with what is typed over it; HTTP and the values
    // after it as they are stored.
    fields_[0]->setText(QStringLiteral("outro"));
    QCOMPARE(errorOf([&] { settings_io::save(fields_); }), QString());
    QCOMPARE(other::query(kKey, name(0), true).data, other::ansi(QStringLiteral("outro")));
    for (std::size_t i = 1; i < 7; ++i) {
        const auto now = other::query(kKey, name(i), true);
        QCOMPARE(now.type, before[i].type);
        QVERIFY(now.data == before[i].data);
    }

    // HTTP typed again is stored as the new text.
    fields_[3]->selectAll();
    QTest::keyClicks(fields_[3], QStringLiteral("9090"));
    QCOMPARE(errorOf([&] { settings_io::save(fields_); }), QString());
    const auto http = other::query(kKey, name(3), true);
    QCOMPARE(http.type, kString);
    QCOMPARE(http.data, other::ansi(QStringLiteral("9090")));
    for (std::size_t i = 4; i < 7; ++i)
        QVERIFY(other::query(kKey, name(i), true).data == before[i].data);

    // The key loads whole again.
    QCOMPARE(errorOf([&] { settings_io::load(fields_); }), QString());
    QCOMPARE(fields_[3]->text(), QStringLiteral("9090"));
    QCOMPARE(fields_[5]->text(), QStringLiteral("guardado5"));
    QCOMPARE(fields_[6]->text(), QStringLiteral("guardada"));
}

void tst_SettingsWin::passwordSealedOnAnotherMachine()
{
    // The test hook's other machine seals with an entropy of its own, which
    // this machine does not give: its blob does not open here.
    data_protection::setMachineIdForTesting(std::string("0123456789abcdef0123456789abcdef"));
    const auto elsewhere = settings_io::sealPassword(QStringLiteral("senha"));
    QVERIFY(elsewhere);
    data_protection::setMachineIdForTesting(std::nullopt);
    for (std::size_t i = 0; i < 7; ++i) {
        const QString text = i == 6 ? *elsewhere : QStringLiteral("guardado%1").arg(i);
        QCOMPARE(other::set(kKey, name(i), kString, other::ansi(text), true), other::kOk);
    }
    const auto before = other::query(kKey, name(6), true);
    fill(QStringLiteral("antes"));
    QCOMPARE(errorOf([&] { settings_io::load(fields_); }),
             QStringLiteral("A senha guardada não pode ser aberta nesta máquina: foi selada em outra, ou com uma chave "
                            "que não está aqui. Ela fica guardada como está até que uma nova senha seja digitada e "
                            "salva; o campo da senha fica vazio."));
    QCOMPARE(texts(), (QStringList{QStringLiteral("guardado0"), QStringLiteral("guardado1"),
                                   QStringLiteral("guardado2"), QStringLiteral("guardado3"),
                                   QStringLiteral("guardado4"), QStringLiteral("guardado5"), QString()}));

    // Another setting saved: the blob stays as it is.
    fields_[4]->setText(QStringLiteral("9021"));
    QCOMPARE(errorOf([&] { settings_io::save(fields_); }), QString());
    QCOMPARE(other::query(kKey, name(4), true).data, other::ansi(QStringLiteral("9021")));
    QVERIFY(other::query(kKey, name(6), true).data == before.data);

    // A password typed here replaces it.
    QTest::keyClicks(fields_[6], QStringLiteral("nova"));
    QCOMPARE(errorOf([&] { settings_io::save(fields_); }), QString());
    const auto now = other::query(kKey, name(6), true);
    const auto blob = QByteArray::fromBase64Encoding(now.data.chopped(1), QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(blob);
    QCOMPARE(other::unprotect(*blob), std::optional(QByteArray("nova")));
}

QTEST_MAIN(tst_SettingsWin)
#include "tst_settings_win.moc"
