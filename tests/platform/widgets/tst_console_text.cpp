// How a console line's bytes are read and shown: UTF-8 when the whole line is
// UTF-8, else the system's ANSI code page (1252 here); the characters that
// would not show as themselves (format characters, line and paragraph
// separators) as visible marks. Never a replacement character.
#include <QStringDecoder>
#include <QTest>
#include <algorithm>

#include "platform/widgets/console_text.h"

using console_text::Encoding;

// Makes Encoding known to the meta-type system, which carries the values of a test column from
// addColumn to QFETCH.
Q_DECLARE_METATYPE(Encoding)

namespace {

QString utf16(const char16_t *t) { return QString::fromUtf16(t); }

// What Qt's own decoder says of `bytes`: UTF-8 without a replacement.
bool qtReadsAsUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut at the end of the bytes an error; a decoder that keeps state
    // would hold it back and wait for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The call only returns a proxy; its conversion to QString does the decoding. Without this
    // unused variable hasError would be asked before any byte was read.
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

// A character that the view would draw as nothing, or as a break of the row.
bool hidden(char32_t c) { return c == 0x2028 || c == 0x2029 || QChar::category(c) == QChar::Other_Format; }

bool hasHidden(const QString &text)
{
    const QList<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.begin(), codePoints.end(), [](uint c) { return hidden(c); });
}

} // namespace

class TestConsoleText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<QString>("shown");
        const Encoding u = Encoding::Utf8, a = Encoding::Ansi;
        QTest::newRow("empty") << QByteArray() << u << QString();
        QTest::newRow("ascii") << QByteArray("Servidor iniciado na porta 8080") << u
                               << QStringLiteral("Servidor iniciado na porta 8080");
        QTest::newRow("utf-8") << QByteArray("a\xc3\xa7\xc3\xa3o") << u << utf16(u"a\u00e7\u00e3o");
        QTest::newRow("utf-8, four bytes") << QByteArray("\xf0\x9f\x98\x80!") << u << utf16(u"\U0001F600!");
        QTest::newRow("utf-8 noncharacter") << QByteArray("\xef\xbf\xbe") << u << QString(QChar(0xFFFE));
        QTest::newRow("code page 1252") << QByteArray("a\xe7\xe3o") << a << utf16(u"a\u00e7\u00e3o");
        QTest::newRow("code page 1252 from 0x80 to 0x9f")
            << QByteArray("\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8e\x91\x92\x93\x94\x95\x96\x97\x98\x99"
                          "\x9a\x9b\x9c\x9e\x9f")
            << a
            << utf16(u"\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d\u2018\u2019"
                     u"\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178");
        QTest::newRow("the five bytes code page 1252 leaves undefined")
            << QByteArray("\x81\x8d\x8f\x90\x9d") << a << utf16(u"\u0081\u008d\u008f\u0090\u009d");
        QTest::newRow("code page 1252, 0xa0 to 0xff")
            << QByteArray("\xa0\xbf\xc0\xff") << a << utf16(u"\u00a0\u00bf\u00c0\u00ff");
        QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << a << utf16(u"a\u20acz");
        QTest::newRow("cut sequence at the end") << QByteArray("fim\xe2\x82") << a << utf16(u"fim\u00e2\u201a");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf\xe0\x80\xaf") << a
                                  << utf16(u"\u00c0\u00af\u00e0\u20ac\u00af");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << a << utf16(u"\u00ed\u00a0\u20ac");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << a << utf16(u"\u00f4\u0090\u20ac\u20ac");
        // One stray byte makes the whole line code page 1252, its UTF-8 too.
        QTest::newRow("mixed") << QByteArray("\xc3\xa7 e \xe3") << a << utf16(u"\u00c3\u00a7 e \u00e3");
        QTest::newRow("stray byte after whole words of ascii")
            << QByteArray("0123456789abcdef\xe7") << a << utf16(u"0123456789abcdef\u00e7");
        QTest::newRow("right-to-left override") << QByteArray("abc\xe2\x80\xae"
                                                              "fed")
                                                << u << QStringLiteral("abc<U+202E>fed");
        QTest::newRow("embeddings, overrides, isolates, marks")
            << QByteArray("\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8"
                          "\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c")
            << u
            << QStringLiteral("<U+202A><U+202B><U+202C><U+202D><U+2066><U+2067><U+2068><U+2069><U+200E><U+200F>"
                              "<U+061C>");
        QTest::newRow("override bytes in a line that is not UTF-8")
            << QByteArray("\xe2\x80\xae\xe7") << a << utf16(u"\u00e2\u20ac\u00ae\u00e7");
        QTest::newRow("line separator") << QByteArray("um\xe2\x80\xa8"
                                                      "dois")
                                        << u << QStringLiteral("um<U+2028>dois");
        QTest::newRow("paragraph separator") << QByteArray("um\xe2\x80\xa9"
                                                           "dois")
                                             << u << QStringLiteral("um<U+2029>dois");
        QTest::newRow("zero-width space, non-joiner, joiner, word joiner")
            << QByteArray("a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0z") << u
            << QStringLiteral("a<U+200B><U+200C><U+200D><U+2060>z");
        QTest::newRow("byte order mark, soft hyphen")
            << QByteArray("\xef\xbb\xbfsenha\xc2\xad") << u << QStringLiteral("<U+FEFF>senha<U+00AD>");
        QTest::newRow("a tag past the 16-bit range")
            << QByteArray("a\xf3\xa0\x81\x81z") << u << QStringLiteral("a<U+E0041>z");
        QTest::newRow("soft hyphen in code page 1252")
            << QByteArray("a\xad\xe7") << a << QStringLiteral("a<U+00AD>") + QChar(0xE7);
        QTest::newRow("a character past the 16-bit range that shows")
            << QByteArray("\xf0\x9f\x98\x80") << u << utf16(u"\U0001F600");
    }
    void lines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Encoding, encoding);
        QFETCH(QString, shown);
        QCOMPARE(console_text::encodingOf(bytes), encoding);
        if (encoding == Encoding::Ansi && console_text::ansiCodePage() != 1252)
            QSKIP("the system's ANSI code page is not 1252");
        const QString text = console_text::displayText(bytes);
        QCOMPARE(text, shown);
        QVERIFY(!text.contains(QChar(0xFFFD)));
        QVERIFY(!hasHidden(text));
    }

    // Every character of the Unicode range: one that would not show is shown
    // as its mark, every other as itself.
    void everyHiddenCharacterMarked()
    {
        for (char32_t c = 1; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            // Not QString::fromUcs4, which drops a byte order mark.
            const QChar units[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
            const QString ch = QChar::requiresSurrogates(c) ? QString(units, 2) : QString(QChar(c));
            const QString original = QStringLiteral("a") + ch + QStringLiteral("z");
            const QString text = console_text::displayText(original.toUtf8());
            if (!hidden(c)) {
                QCOMPARE(text, original);
                continue;
            }
            const QString mark = QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
            QCOMPARE(text, QStringLiteral("a") + mark + QStringLiteral("z"));
        }
    }

    // A line taken for UTF-8 is one Qt decodes without a replacement, and
    // every other is not: every pair of bytes, and the three- and four-byte
    // sequences by their first two bytes.
    void utf8AsQtReadsIt()
    {
        QByteArray b(4, '\0');
        for (int first = 0; first < 256; ++first) {
            b[0] = char(first);
            for (int second = 0; second < 256; ++second) {
                b[1] = char(second);
                QVERIFY2(agrees(QByteArrayView(b.constData(), 2)), b.left(2).toHex().constData());
                // Only lead bytes from E0 up can open a sequence of three or four bytes.
                if (first >= 0xE0)
                    QVERIFY2(longerAgree(b), b.left(2).toHex().constData());
            }
        }
    }

private:
    static bool agrees(QByteArrayView bytes) { return console_text::isUtf8(bytes) == qtReadsAsUtf8(bytes); }

    // Three and four bytes after the first two of b, each byte at the edges
    // of the ranges the decoder tells apart.
    static bool longerAgree(QByteArray &b)
    {
        // 0x80 and 0xBF are the ends of the continuation range, 0x7F and 0xC0 their neighbours
        // outside it. The caller's array is overwritten from its third byte on, which is harmless
        // as the caller sets and prints only the first two.
        for (const int third : {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
            b[2] = char(third);
            for (const int fourth : {0x41, 0x80, 0xBF, 0xC0}) {
                b[3] = char(fourth);
                if (!agrees(QByteArrayView(b.constData(), 3)) || !agrees(QByteArrayView(b.constData(), 4)))
                    return false;
            }
        }
        return true;
    }
};

QTEST_APPLESS_MAIN(TestConsoleText)
#include "tst_console_text.moc"
