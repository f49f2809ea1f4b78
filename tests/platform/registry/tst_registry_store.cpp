// The store file format: what is written, what is read back, what is refused.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "platform/registry/registry_store.h"

using namespace registry_store;

namespace {

// The reason reaches the operator inside the damaged-store box, whose language
// is the window's: English function words mean a text fell back to English.
bool readsAsEnglish(const QString &text)
{
    // Unicode properties make accented letters count as word characters. With ASCII-only
    // boundaries the "in" of "início" would stand alone before the "í" and pass for English. The
    // pattern is static, so it is compiled once for the whole run.
    static const QRegularExpression words(
        QStringLiteral(
            "\\b(the|is|not|has|have|does|of|and|or|an|it|its|be|been|may|with|are|was|cannot|in|to|from|by|on|for)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return words.match(text).hasMatch();
}

// Copies the characters as they are and adds no NUL, unlike stringData. A plain literal ends at
// its first NUL, so callers with a NUL in their data pass a string_view with an explicit length.
std::vector<std::byte> bytes(std::string_view s)
{
    std::vector<std::byte> out;
    for (char c : s)
        out.push_back(std::byte(c));
    return out;
}

// Builds the smallest hive that can hold a value: one key, whose path leaves out the root because
// the root is kept in its own field.
Hive hiveWith(Value v)
{
    Hive h;
    h.root = "HKEY_LOCAL_MACHINE";
    h.create("Software\\Quintrel").set(std::move(v));
    return h;
}

// Opened without the Text flag, so the parser gets the file's own line endings. A fixture that
// can't be opened aborts the whole run through qFatal and so can't be mistaken for a parse error.
std::string fixture(const char *name)
{
    QFile f(QStringLiteral(QUINTREL_FIXTURES "/store/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", name);
    return f.readAll().toStdString();
}

} // namespace

// Lets a Value travel through a test table's column and back out in QFETCH. The macro specialises
// a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Value)

class tst_RegistryStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots as tests, in the order declared here. A slot ending in _data
    // is not a test itself: it fills the table for the slot of the same name, which then runs once
    // per row.
    void roundTrip_data();
    void roundTrip();
    void readsSoundFile();
    void acceptsCrLfBomAndAnyCase();
    void damaged_data();
    void damaged();
    void valueSizeLimit_data();
    void valueSizeLimit();
    void keyPathLimits_data();
    void keyPathLimits();
    void parentsExistThroughTheirKeys();
};

// The rows pair a value with the exact line expected for it. Text that the quoted form can't give
// back byte for byte is expected as hex with its type number, so that reading restores the same
// data.
void tst_RegistryStore::roundTrip_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("line"); // the value's line in the file; empty: not checked

    const auto row = [](const char *tag, Value v, const char *line) {
        QTest::newRow(tag) << v << QString::fromUtf8(line);
    };
    row("string", {"administrador", REG_SZ, stringData("zope")}, "\"administrador\"=\"zope\"");
    row("empty string", {"FTP", REG_SZ, stringData("")}, "\"FTP\"=\"\"");
    row("quotes and backslashes", {"z2.py", REG_SZ, stringData("C:\\Zope \"2\"\\")},
        "\"z2.py\"=\"C:\\\\Zope \\\"2\\\"\\\\\"");
    row("non-ASCII text", {"Configurações", REG_SZ, stringData("ação ü €")}, "\"Configurações\"=\"ação ü €\"");
    // A quoted string stands for its text plus one final NUL. Here a NUL also sits in the middle,
    // so the six bytes go out as hex(1), 1 being the number of REG_SZ.
    row("string with a NUL inside", {"a", REG_SZ, bytes(std::string_view("ab\0cd\0", 6))},
        "\"a\"=hex(1):61,62,00,63,64,00");
    // Written as "ab", this would come back as 61,62,00, one byte longer than what was stored.
    row("string without its NUL", {"a", REG_SZ, bytes("ab")}, "\"a\"=hex(1):61,62");
    // The format is read line by line, so a raw line break inside quotes would cut the value in
    // two.
    row("string with a line break", {"a", REG_SZ, stringData("a\nb")}, "\"a\"=hex(1):61,0a,62,00");
    row("string that is not UTF-8", {"a", REG_SZ, bytes(std::string_view("\xff\0", 2))}, "\"a\"=hex(1):ff,00");
    row("expandable string", {"python.exe", REG_EXPAND_SZ, stringData("%SystemRoot%")},
        "\"python.exe\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00");
    // The data is little-endian: bytes 1f 00 00 00 are the number 0x0000001f, written with eight
    // digits.
    row("double word", {"HTTP", REG_DWORD, {std::byte(0x1f), std::byte(0), std::byte(0), std::byte(0)}},
        "\"HTTP\"=dword:0000001f");
    // Bytes 78 56 34 f2 give f2345678. The top byte is above 7f, so a sign extended from a char
    // while the number is put together would show up here.
    row("double word, high bits", {"HTTP", REG_DWORD, bytes("\x78\x56\x34\xf2")}, "\"HTTP\"=dword:f2345678");
    // Only four bytes make a dword. Three keep their type through hex(4) instead of being padded.
    row("double word of 3 bytes", {"HTTP", REG_DWORD, bytes("abc")}, "\"HTTP\"=hex(4):61,62,63");
    // Plain "hex:" already means REG_BINARY, so no type number is written, and empty data leaves
    // nothing after the colon.
    row("empty binary", {"b", REG_BINARY, {}}, "\"b\"=hex:");
    row("binary", {"b", REG_BINARY, bytes("\xde\xad\xbe\xef")}, "\"b\"=hex:de,ad,be,ef");
    // 300 bytes at three characters each ("5a,") come to about 900, so at 80 a line they need at
    // least 12 lines. No single line can be expected; the length check and the read back cover
    // this row.
    row("long binary, several lines", {"b", REG_BINARY, bytes(std::string(300, '\x5a'))}, "");
    row("multi string", {"m", REG_MULTI_SZ, bytes(std::string_view("a\0b\0\0", 5))}, "\"m\"=hex(7):61,00,62,00,00");
    // The type number in the brackets is hexadecimal: REG_QWORD is 11, hence hex(b).
    row("quad word", {"q", REG_QWORD, bytes("12345678")}, "\"q\"=hex(b):31,32,33,34,35,36,37,38");
    row("no type", {"n", REG_NONE, {}}, "\"n\"=hex(0):");
    // The value with the empty name is written as @. The spelling "" is refused on reading, as the
    // damaged rows show.
    row("default value", {"", REG_SZ, stringData("padrão")}, "@=\"padrão\"");
}

// Checks the text first and then what parse makes of it, so a writer and a parser that share the
// same mistake don't pass together on rows that have an expected line.
void tst_RegistryStore::roundTrip()
{
    QFETCH(Value, value);
    QFETCH(QString, line);
    const Hive hive = hiveWith(value);
    const std::string text = write(hive, "first comment line\nsecond");
    QVERIFY(text.starts_with("Windows Registry Editor Version 5.00\n; first comment line\n; second\n"));
    // The line breaks on both sides make this a match of a whole line; a longer path that merely
    // contains this one would not do.
    QVERIFY2(text.find("\n[HKEY_LOCAL_MACHINE\\Software\\Quintrel]\n") != std::string::npos, text.c_str());
    if (!line.isEmpty())
        QVERIFY2(text.find("\n" + line.toStdString() + "\n") != std::string::npos, text.c_str());
    // Walks from one line break to the next. The length is in bytes without the line break, so an
    // accented letter counts as two.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        QVERIFY2(end - start <= 80, "a line longer than regedit writes them");

    // The root passed here must be the hive's own, because parse refuses keys under another one.
    const ParseResult back = parse(text, "HKEY_LOCAL_MACHINE");
    QVERIFY2(back.hive, back.error.c_str());
    QVERIFY(*back.hive == hive);
}

void tst_RegistryStore::readsSoundFile()
{
    const ParseResult r = parse(fixture("sound.reg"), "HKEY_LOCAL_MACHINE");
    QVERIFY2(r.hive, r.error.c_str());
    // Parents are not added on reading, so two keys means that the file names both Software and
    // the key below it.
    QCOMPARE(r.hive->keys.size(), 2u);
    QCOMPARE(r.hive->keys[0].path, std::string("Software"));
    const Key *k = r.hive->find("Software\\Quintrel");
    QVERIFY(k);
    // Only some of the nine values are looked up below; the count catches one that is lost or read
    // twice.
    QCOMPARE(k->values.size(), 9u);
    QVERIFY(k->find("z2.py")->data == stringData("C:\\Zope\\z2.py"));
    QVERIFY(k->find("aspas")->data == stringData("diz \"oi\""));
    QCOMPARE(k->find("python.exe")->type, std::uint32_t(REG_EXPAND_SZ));
    QCOMPARE(k->find("WebDAV")->type, std::uint32_t(REG_DWORD));
    // The size and the last byte together show that the data was read through to its end.
    QCOMPARE(k->find("blob")->data.size(), 26u);
    QCOMPARE(k->find("blob")->data.back(), std::byte(0x15));
    QVERIFY(k->find("")->data == stringData("padrão"));
}

void tst_RegistryStore::acceptsCrLfBomAndAnyCase()
{
    // The mark comes directly before the header, which must still be recognised. The CR has to go
    // with the line end, or it would count as extra text after the closing quote.
    const std::string text = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                             "[hkey_local_machine\\SOFTWARE\\quintrel]\r\n\"HTTP\"=\"80\"\r\n";
    const ParseResult r = parse(text, "HKEY_LOCAL_MACHINE");
    QVERIFY2(r.hive, r.error.c_str());
    const Key *k = r.hive->find("Software\\Quintrel");
    QVERIFY(k);
    QVERIFY(k->find("http"));
    QVERIFY(k->find("http")->data == stringData("80"));
}

void tst_RegistryStore::damaged_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("line");

    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quintrel]\n";
    const auto row = [](const char *tag, const QByteArray &text, const char *error, int line) {
        QTest::newRow(tag) << text << QString::fromUtf8(error) << line;
    };
    row("empty file", "", "o arquivo está vazio", 1);
    // The missing final line break is reported before the missing quote. The "unterminated string"
    // row has the same text with a line break and gets the other message.
    row("truncated mid-line", head + "\"HTTP\"=\"80", "termina no meio de uma linha", 4);
    row("truncated in hex data", head + "\"b\"=hex:01,02,\\\n", "continua além do fim do arquivo", 4);
    row("wrong header", "REGEDIT4\n" + head.mid(37), "a primeira linha não é", 1);
    // The header has to match to its end: 5.001 starts with 5.00 and is still refused.
    row("header with something after", "Windows Registry Editor Version 5.001\n", "a primeira linha não é", 1);
    row("UTF-16 export", QByteArray("\xff\xfeW\0i\0", 6), "UTF-16", 1);
    row("binary garbage", head + QByteArray("\x01\x02\xff\xfe\n", 5), "não é texto UTF-8", 4);
    // NUL is a legal UTF-8 character, but it is refused with the same message. The length of 9
    // keeps the bytes after it in the row.
    row("NUL in a line", head + QByteArray("\"a\"=\"b\0\"\n", 9), "não é texto UTF-8", 4);
    row("unterminated string", head + "\"HTTP\"=\"80\n", "não tem as aspas de fechamento", 4);
    // The name runs to the next quote, so it is read as HTTP= and what follows it is 8, not an
    // equals sign.
    row("unterminated name", head + "\"HTTP=\"80\"\n", "não é seguido de", 4);
    row("escape at the end", head + "\"HTTP\"=\"80\\\n", "não tem as aspas de fechamento", 4);
    // The file holds a backslash and the letter n here, not a line break.
    row("escape desconhecido", head + "\"HTTP\"=\"8\\n0\"\n", "escape desconhecido", 4);
    row("text after the string", head + "\"HTTP\"=\"80\" x\n", "mais na linha", 4);
    row("value before any key", "Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", "antes da primeira chave", 2);
    row("key of another root", head + "[HKEY_CURRENT_USER\\Software]\n", "não está sob HKEY_LOCAL_MACHINE", 4);
    row("root key itself", head + "[HKEY_LOCAL_MACHINE]\n", "própria chave raiz", 4);
    // A minus is how a .reg file orders a deletion. The store describes what exists, so this form
    // and the one for values are refused instead of skipped.
    row("key deleted", head + "[-HKEY_LOCAL_MACHINE\\Software]\n", "apaga uma chave", 4);
    row("value deleted", head + "\"a\"=-\n", "apaga um valor", 4);
    row("key without ]", head + "[HKEY_LOCAL_MACHINE\\Software\n", "de fechamento", 4);
    row("empty key part", head + "[HKEY_LOCAL_MACHINE\\Software\\\\x]\n", "nome da chave não é válido", 4);
    // The head already has this key with capitals. Keys and value names are compared without
    // regard to case, and the second occurrence is the one reported.
    row("key twice", head + "[HKEY_LOCAL_MACHINE\\software\\quintrel]\n", "chave aparece duas vezes", 4);
    row("value twice", head + "\"a\"=\"1\"\n\"A\"=\"2\"\n", "valor aparece duas vezes", 5);
    row("empty value name", head + "\"\"=\"1\"\n", "nome de valor está vazio", 4);
    row("stray line", head + "administrador=zope\n", "não é uma chave, nem um valor, nem um comentário", 4);
    row("unknown data", head + "\"a\"=qword:1\n", "não são um texto", 4);
    row("dword too long", head + "\"a\"=dword:000000001\n", "de 1 a 8 dígitos hexadecimais", 4);
    row("dword not hex", head + "\"a\"=dword:0000001g\n", "de 1 a 8 dígitos hexadecimais", 4);
    row("dword empty", head + "\"a\"=dword:\n", "de 1 a 8 dígitos hexadecimais", 4);
    row("hex byte of 3 digits", head + "\"a\"=hex:012\n", "não é um byte", 4);
    row("hex trailing comma", head + "\"a\"=hex:01,\n", "termina com", 4);
    row("hex type not a number", head + "\"a\"=hex(z):01\n", "não é um número hexadecimal", 4);
    // Nine digits: 0x100000000 is 2 to the power of 32, one more than a 32-bit type can hold.
    row("hex type too big", head + "\"a\"=hex(100000000):01\n", "não é um número hexadecimal", 4);
    row("continued line without comma", head + "\"a\"=hex:01\\\n  02\n", "não termina com", 4);
}

void tst_RegistryStore::damaged()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(int, line);
    // The view is built with the array's size, because a bare pointer would end at the first NUL
    // and hide the rows that contain one.
    const ParseResult r = parse(std::string_view(text.constData(), std::size_t(text.size())), "HKEY_LOCAL_MACHINE");
    QVERIFY(!r.hive);
    // The tables give only the telling part of each message, so the wording around it can change
    // freely. The line number is compared exactly.
    QVERIFY2(QString::fromStdString(r.error).contains(error), r.error.c_str());
    QVERIFY2(!readsAsEnglish(QString::fromStdString(r.error)), r.error.c_str());
    QCOMPARE(int(r.line), line);
}

// Strings and binary data are read from different notations, so each gets a row on both sides of
// the limit.
void tst_RegistryStore::valueSizeLimit_data()
{
    QTest::addColumn<bool>("asString");
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<bool>("accepted");
    const int max = int(kMaxValueBytes);
    QTest::newRow("string at the limit") << true << max << true;
    QTest::newRow("string past the limit") << true << max + 1 << false;
    QTest::newRow("binary at the limit") << false << max << true;
    QTest::newRow("binary past the limit") << false << max + 1 << false;
}

void tst_RegistryStore::valueSizeLimit()
{
    QFETCH(bool, asString);
    QFETCH(int, dataBytes);
    QFETCH(bool, accepted);
    Value v;
    v.name = "huge";
    if (asString) {
        v.type = REG_SZ;
        // One character less than the size asked for, since stringData adds the NUL and the limit
        // counts it.
        v.data = stringData(std::string(std::size_t(dataBytes) - 1, 'x'));
    } else {
        v.type = REG_BINARY;
        v.data.assign(std::size_t(dataBytes), std::byte(7));
    }
    // The limit is enforced on reading: write turns the oversized value into text, and parse is
    // what must refuse it.
    const std::string text = write(hiveWith(v), {});
    const ParseResult r = parse(text, "HKEY_LOCAL_MACHINE");
    QCOMPARE(bool(r.hive), accepted);
    if (!accepted)
        QVERIFY2(r.error.find("passa de 1 MiB") != std::string::npos, r.error.c_str());
}

namespace {

// A key path of `depth` parts, each `part` repeated.
std::string path(std::size_t depth, const std::string &part)
{
    std::string out;
    // The separator goes before each part except the first, so three parts of "k" give k\k\k.
    for (std::size_t i = 0; i < depth; ++i)
        out += (i ? "\\" : "") + part;
    return out;
}

} // namespace

void tst_RegistryStore::keyPathLimits_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("error"); // empty: accepted

    const auto row = [](const char *tag, const std::string &p, const char *error) {
        QTest::newRow(tag) << QByteArray::fromStdString(p) << QString::fromUtf8(error);
    };
    row("512 levels", path(512, "k"), "");
    row("513 levels", path(513, "k"), "mais de 512 níveis");
    // Must end in the same plain refusal as 513 levels, however far past the limit the path goes.
    row("70,000 levels", path(70000, "a"), "mais de 512 níveis");
    row("part of 255 characters", "Software\\" + std::string(255, 'x'), "");
    row("part of 256 characters", "Software\\" + std::string(256, 'x'), "mais de 255 caracteres");
    // Counted in characters, as the registry counts them, not in UTF-8 bytes.
    const auto accented = [](std::size_t n) {
        // Each ç is two bytes in UTF-8, so 255 of them take 510 bytes and must still be accepted.
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += "\xc3\xa7";
        return out;
    };
    row("part of 255 accented characters", "Software\\" + accented(255), "");
    row("part of 256 accented characters", "Software\\" + accented(256), "mais de 255 caracteres");
    // Both limits reached at once: 512 × 255 characters plus 511 separators make 131,071. The path
    // is accepted, so its total length has no smaller limit of its own.
    row("512 levels of 255 characters", path(512, std::string(255, 'z')), "");
}

// The same verdict is expected from keyPathError, normalisePath and parse, so that a path accepted
// in one place is not refused in another.
void tst_RegistryStore::keyPathLimits()
{
    // This local hides the helper function path() for the rest of the test.
    QFETCH(QByteArray, path);
    QFETCH(QString, error);
    const std::string p = path.toStdString();
    QCOMPARE(QString::fromStdString(keyPathError(p)).contains(error), true);
    QCOMPARE(keyPathError(p).empty(), error.isEmpty());
    QCOMPARE(normalisePath(p).has_value(), error.isEmpty());

    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + p + "]\n\"v\"=\"1\"\n";
    const ParseResult r = parse(text, "HKEY_LOCAL_MACHINE");
    if (error.isEmpty()) {
        QVERIFY2(r.hive, r.error.c_str());
        // The key alone: its parents are not copied out of its path.
        QCOMPARE(r.hive->keys.size(), 1u);
        QVERIFY(r.hive->find(p));
        QVERIFY(*parse(write(*r.hive), "HKEY_LOCAL_MACHINE").hive == *r.hive);
    } else {
        QVERIFY(!r.hive);
        QVERIFY2(QString::fromStdString(r.error).contains(error), r.error.c_str());
        QCOMPARE(r.line, 3u);
    }
}

void tst_RegistryStore::parentsExistThroughTheirKeys()
{
    // Only the deepest key is named. exists() answers for its ancestors as well, while find()
    // gives only keys that have an entry of their own.
    const ParseResult r = parse(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quintrel\\Sub]\n",
        "HKEY_LOCAL_MACHINE");
    QVERIFY2(r.hive, r.error.c_str());
    for (const char *p : {"Software", "SOFTWARE\\quintrel", "Software\\Quintrel\\Sub"})
        QVERIFY2(r.hive->exists(p), p);
    // An ancestor must end where a part ends: "Soft" begins the stored path as text but names no
    // key in it.
    for (const char *p : {"Soft", "Software\\Quint", "Software\\Quintrel\\Sub\\X", "Outro"})
        QVERIFY2(!r.hive->exists(p), p);
    QVERIFY(!r.hive->find("Software"));
}

// The test needs no window system, so it runs with a core application only. The moc include below
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_RegistryStore)
#include "tst_registry_store.moc"
