// The registry accessor on Windows, against the system's real registry: what it
// writes is what other programs read (also through the ANSI functions), what
// they wrote reads back as it should, and the registry's refusals become the
// accessor's errors. Each test works under a key of its own.
#include <QTest>
#include <QUuid>

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "platform/system/exception.h"
#include "tests/common/other_program.h"

using namespace registry_store; // the value types, numbered as the registry numbers them
namespace other = other_program;

namespace {

// The error an accessor call raises, or "" when it raises none.
template <typename F>
QString errorOf(F &&f)
{
    // Only Exception is turned into text; anything else thrown passes through to the caller.
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return {};
}

} // namespace

class tst_RegistryWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test and also around each data row, so no row
    // sees a value left by the one before.
    void init();
    void cleanup();
    void openCreatesTheKeyInThe32BitView();
    void stringsReadBackEverywhere_data();
    void stringsReadBackEverywhere();
    void readsWhatOthersWrote_data();
    void readsWhatOthersWrote();
    void otherTypesAreWrittenAsTheyAre();
    void refusalsBecomeErrors();
    void keyThatCannotBeOpened();
    void valuesOverTheBoundAreNotRead_data();
    void valuesOverTheBoundAreNotRead();

private:
    // Relative to HKEY_LOCAL_MACHINE and without the root's name, in the form that both TRegistry
    // and the other_program helpers take.
    QString path_;
};

void tst_RegistryWin::init()
{
    // A fresh UUID keeps runs apart, even when they happen at the same time or an earlier one was
    // interrupted before its cleanup.
    path_ = QStringLiteral("Software\\QuintrelTest\\") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The result is ignored on purpose: a test may have removed the key itself, as
// refusalsBecomeErrors does, or never have created it.
void tst_RegistryWin::cleanup() { other::removeKey(path_); }

// Windows keeps separate 32-bit and 64-bit copies of Software under HKEY_LOCAL_MACHINE, so a key
// created in one view is absent from the other.
void tst_RegistryWin::openCreatesTheKeyInThe32BitView()
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // The second argument says whether to create the key. Without it, opening a missing key
    // returns false, raises nothing and leaves nothing behind.
    QVERIFY(!reg.OpenKey(path_, false));
    QVERIFY(!other::keyExists(path_));
    QVERIFY(reg.OpenKey(path_, true));
    QCOMPARE(reg.CurrentPath(), path_);
    QVERIFY(other::keyExists(path_, other::View::Bits32));
    // The view a 32-bit program of this kind sees, not the 64-bit one.
    QVERIFY(!other::keyExists(path_, other::View::Bits64));
    // Opening again without the create flag shows that the key outlives the handle that made it.
    reg.CloseKey();
    QVERIFY(reg.OpenKey(path_, false));
}

void tst_RegistryWin::stringsReadBackEverywhere_data()
{
    QTest::addColumn<QString>("text");
    // A null QString equals an empty one in QCOMPARE, so this row only asks that no text comes
    // back.
    QTest::newRow("empty") << QString();
    QTest::newRow("user") << QStringLiteral("zope");
    QTest::newRow("path with blanks") << QStringLiteral("C:\\Program Files\\Zope\\z2.py");
    QTest::newRow("port off") << QStringLiteral("-");
    QTest::newRow("accents") << QStringLiteral("administração");
}

// Writes through the accessor, then reads three ways: through a second accessor, through the wide
// functions and through the ANSI ones.
void tst_RegistryWin::stringsReadBackEverywhere()
{
    QFETCH(QString, text);
    {
        // The writer lives in a scope of its own, so it is gone before the reading starts and the
        // text can only come from the registry.
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        QVERIFY(reg.OpenKey(path_, true));
        reg.WriteString(QStringLiteral("administrador"), text);
    }
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(path_, false));
    QCOMPARE(reg.ReadString(QStringLiteral("administrador")), text);

    // The last argument chooses the functions used: false for the wide ones, true for ANSI. The
    // expected bytes include the terminating NUL, which the accessor must have stored.
    const auto w = other::query(path_, QStringLiteral("administrador"), false);
    QCOMPARE(w.status, other::kOk);
    QCOMPARE(w.type, unsigned(REG_SZ));
    QCOMPARE(w.data, other::utf16(text));
    // An older program's view: the text in the ANSI code page and its NUL.
    const auto a = other::query(path_, QStringLiteral("administrador"), true);
    QCOMPARE(a.type, unsigned(REG_SZ));
    QCOMPARE(a.data, other::ansi(text));
    // One byte per character plus the NUL: "administração" has 13 characters and gives 14 bytes.
    // This holds for a single-byte code page; in UTF-8 the ç and ã would take two bytes each and
    // make it 16.
    QCOMPARE(a.data.size(), text.size() + 1);
}

// A row with an error expects an empty text, because the exception leaves before anything is
// assigned.
void tst_RegistryWin::readsWhatOthersWrote_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ansi");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    using other::utf16;
    const QString invalid = QStringLiteral("Invalid data type for 'HTTP'");
    // The length of 5 takes in the literal's own NUL, as an older program would store it.
    QTest::newRow("ANSI string") << uint(REG_SZ) << QByteArray("8080", 5) << true << QStringLiteral("8080")
                                 << QString();
    QTest::newRow("ANSI accents") << uint(REG_SZ) << other::ansi(QStringLiteral("ação")) << true
                                  << QStringLiteral("ação") << QString();
    QTest::newRow("expandable, not expanded") << uint(REG_EXPAND_SZ) << utf16(QStringLiteral("%SystemRoot%\\py"))
                                              << false << QStringLiteral("%SystemRoot%\\py") << QString();
    // Two terminated strings in a row make 80, NUL, 81, NUL. The text ends at the first NUL, not
    // at the stored length.
    QTest::newRow("NUL inside") << uint(REG_SZ) << utf16(QStringLiteral("80")) + utf16(QStringLiteral("81")) << false
                                << QStringLiteral("80") << QString();
    // The registry does not enforce a terminator, so the end of the text has to come from the
    // data's length.
    QTest::newRow("no terminating NUL") << uint(REG_SZ) << utf16(QStringLiteral("8080"), 0) << false
                                        << QStringLiteral("8080") << QString();
    // Two UTF-16 units and one stray byte, five in all. The half unit is dropped and the rest is
    // read.
    QTest::newRow("odd length") << uint(REG_SZ) << utf16(QStringLiteral("80"), 0) + 'x' << false << QStringLiteral("80")
                                << QString();
    QTest::newRow("string, no data") << uint(REG_SZ) << QByteArray() << false << QString() << QString();
    QTest::newRow("double word") << uint(REG_DWORD) << QByteArray("\x50\0\0\0", 4) << false << QString() << invalid;
    // With no data the type is not held against the value: the result is an empty string, while
    // the same type with four bytes is an error.
    QTest::newRow("double word, no data") << uint(REG_DWORD) << QByteArray() << false << QString() << QString();
    QTest::newRow("binary") << uint(REG_BINARY) << QByteArray("80") << false << QString() << invalid;
    QTest::newRow("multi string") << uint(REG_MULTI_SZ) << utf16(QStringLiteral("80"), 2) << false << QString()
                                  << invalid;
}

void tst_RegistryWin::readsWhatOthersWrote()
{
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, ansi);
    QFETCH(QString, text);
    QFETCH(QString, error);
    // This also creates the test's key, which is why the accessor can open it below without the
    // create flag.
    QCOMPARE(other::set(path_, QStringLiteral("HTTP"), type, data, ansi), other::kOk);
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(path_, false));
    QString read;
    QCOMPARE(errorOf([&] { read = reg.ReadString(QStringLiteral("HTTP")); }), error);
    QCOMPARE(read, text);
    // A missing value is an empty string, not an error. It is read after the call that may have
    // raised, so the accessor must still be usable then.
    QCOMPARE(reg.ReadString(QStringLiteral("FTP")), QString()); // missing
}

void tst_RegistryWin::otherTypesAreWrittenAsTheyAre()
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(path_, true));
    reg.WriteInteger(QStringLiteral("n"), -2);
    reg.WriteExpandString(QStringLiteral("e"), QStringLiteral("%TEMP%"));
    reg.WriteBinaryData(QStringLiteral("b"), QByteArray("\0\xff", 2));
    auto r = other::query(path_, QStringLiteral("n"), false);
    QCOMPARE(r.type, unsigned(REG_DWORD));
    // -2 is 0xfffffffe in two's complement, stored with its lowest byte first.
    QCOMPARE(r.data, QByteArray("\xfe\xff\xff\xff", 4));
    r = other::query(path_, QStringLiteral("e"), false);
    QCOMPARE(r.type, unsigned(REG_EXPAND_SZ));
    QCOMPARE(r.data, other::utf16(QStringLiteral("%TEMP%")));
    // The variable's name comes back as written; ReadString does not expand it.
    QCOMPARE(reg.ReadString(QStringLiteral("e")), QStringLiteral("%TEMP%"));
    r = other::query(path_, QStringLiteral("b"), false);
    QCOMPARE(r.type, unsigned(REG_BINARY));
    QCOMPARE(r.data, QByteArray("\0\xff", 2));
}

// A key deleted by another program while it is open: the registry refuses
// every read and write on it, and the accessor says which value failed.
void tst_RegistryWin::refusalsBecomeErrors()
{
    // The value is there and is read once before the key goes, so the failure that follows can
    // only come from the deletion.
    QCOMPARE(other::set(path_, QStringLiteral("HTTP"), REG_SZ, QByteArray("80", 3), true), other::kOk);
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(path_, false));
    QCOMPARE(reg.ReadString(QStringLiteral("HTTP")), QStringLiteral("80"));
    // The accessor keeps its handle, but Windows fails calls on a key that is marked as deleted.
    QCOMPARE(other::removeKey(path_), other::kOk);
    QCOMPARE(errorOf([&] { reg.ReadString(QStringLiteral("HTTP")); }), QStringLiteral("Failed to get data for 'HTTP'"));
    QCOMPARE(errorOf([&] { reg.WriteString(QStringLiteral("administrador"), QStringLiteral("zope")); }),
             QStringLiteral("Failed to set data for 'administrador'"));
    // The refused write must not have brought the key back.
    QVERIFY(!other::keyExists(path_));
}

void tst_RegistryWin::keyThatCannotBeOpened()
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // A key name longer than the registry allows (255 characters).
    QVERIFY(!reg.OpenKey(path_ + u'\\' + QString(300, u'k'), true));
    // After a failed open there is no current key. Writing then raises an error, while reading
    // gives an empty string as it does for a missing value.
    QCOMPARE(reg.CurrentPath(), QString());
    QCOMPARE(errorOf([&] { reg.WriteString(QStringLiteral("administrador"), QStringLiteral("zope")); }),
             QStringLiteral("Failed to set data for 'administrador'"));
    QCOMPARE(reg.ReadString(QStringLiteral("administrador")), QString());
    // This is none of the predefined root keys, so the open fails even though creation is allowed.
    reg.RootKey = HKEY(0x1234);
    QVERIFY(!reg.OpenKey(path_, true));
}

// The bound of the file store (kMaxValueBytes of data, a text's in UTF-8 and
// its NUL) holds here too; a value over it is refused before it is read.
void tst_RegistryWin::valuesOverTheBoundAreNotRead_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    const qsizetype max = qsizetype(kMaxValueBytes);
    const QString failed = QStringLiteral("Failed to get data for 'HTTP'");
    // Text is measured as UTF-8 plus its NUL. With a bound of 1 MiB, 1,048,575 letters "a" fill it
    // exactly. Of "ç", 524,287 take 1,048,575 bytes with the NUL, and one more makes 1,048,577,
    // which is over.
    const QString ascii(max - 1, u'a'), accents((max - 1) / 2, u'ç');
    QTest::newRow("text at the bound") << uint(REG_SZ) << other::utf16(ascii) << ascii << QString();
    QTest::newRow("text over it") << uint(REG_SZ) << other::utf16(ascii + u'a') << QString() << failed;
    QTest::newRow("accents at the bound") << uint(REG_SZ) << other::utf16(accents) << accents << QString();
    // Fewer UTF-16 bytes than the bound, more in UTF-8.
    QTest::newRow("accents over it in UTF-8")
        << uint(REG_EXPAND_SZ) << other::utf16(accents + u'ç') << QString() << failed;
    // Within the bound the complaint is about the type; one byte more and it is about getting the
    // data. The size is therefore judged before the type.
    QTest::newRow("binary at the bound") << uint(REG_BINARY) << QByteArray(max, 'b') << QString()
                                         << QStringLiteral("Invalid data type for 'HTTP'");
    QTest::newRow("binary over it") << uint(REG_BINARY) << QByteArray(max + 1, 'b') << QString() << failed;
    // The two zero bytes at the end are a single UTF-16 NUL, so apart from its size this is a
    // properly terminated string.
    QTest::newRow("100 MiB") << uint(REG_SZ) << QByteArray(100 << 20, '8') + QByteArray(2, '\0') << QString() << failed;
}

void tst_RegistryWin::valuesOverTheBoundAreNotRead()
{
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QCOMPARE(other::set(path_, QStringLiteral("HTTP"), type, data, false), other::kOk);
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    QVERIFY(reg.OpenKey(path_, false));
    QString read;
    QCOMPARE(errorOf([&] { read = reg.ReadString(QStringLiteral("HTTP")); }), error);
    QCOMPARE(read, text);
    // A value too large to read still counts as present, so a caller can tell it from a missing
    // one.
    QVERIFY(reg.ValueExists(QStringLiteral("HTTP")));
}

QTEST_GUILESS_MAIN(tst_RegistryWin)
#include "tst_registry_win.moc"
