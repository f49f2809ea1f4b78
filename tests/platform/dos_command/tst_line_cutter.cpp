// The line cutter over split reads: the same stream cut into pieces anywhere
// must give the same lines as when it comes in one piece.
#include <QtTest>

#include "platform/dos_command/line_cutter.h"

namespace {

// Feeds byte streams to LineCutter in pieces the tests choose, and compares the lines that come
// out. The two data tables hold the expected lines and unfinished rest of each stream; cut and
// cutAtBound check one-piece runs against them. The split and byte-by-byte tests reuse the same
// rows but compare with a one-piece run, so they show only that splitting changes nothing. Tests
// that look at the state between reads drive a cutter directly instead of going through cutPieces.
// Where a read buffer is local, its views are copied before it dies.
struct Cut
{
    QList<QByteArray> lines; // complete lines, before the end of the stream
    QByteArray partial;      // the unfinished line before the end
    QList<QByteArray> all;   // every line once the stream has ended
};

Cut cutPieces(const QList<QByteArray> &pieces, std::size_t bound = LineCutter::kMaxLine)
{
    LineCutter cutter(bound);
    Cut cut;
    std::vector<std::string_view> views;
    for (const QByteArray &piece : pieces) {
        views.clear();
        // Each piece in a buffer of its own that dies after the call's
        // views have been copied, as the worker's read buffer is reused.
        const std::string buffer(piece.constData(), static_cast<std::size_t>(piece.size()));
        cutter.feed(buffer, views);
        for (std::string_view v : views)
            cut.lines.append(QByteArray(v.data(), static_cast<qsizetype>(v.size())));
    }
    cut.partial = QByteArray::fromStdString(cutter.partial());
    cut.all = cut.lines;
    std::string last;
    if (cutter.finish(last))
        cut.all.append(QByteArray::fromStdString(last));
    return cut;
}

// The literal's bytes, NULs included.
template <std::size_t N>
QByteArray b(const char (&s)[N])
{
    // N counts the literal's closing NUL, which is left off: b("\0") is one byte and b("") none.
    // Without the explicit size the array would stop at the first NUL.
    return QByteArray(s, N - 1);
}

} // namespace

class TestLineCutter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cut_data();
    void cut();
    // Qt Test finds a test's data by the test's name plus _data, so each test that shares a table
    // needs a forwarder of its own.
    void everySplit_data() { cut_data(); }
    void everySplit();
    void everyTwoSplits_data() { cut_data(); }
    void everyTwoSplits();
    void byteByByte_data() { cut_data(); }
    void byteByByte();
    void crLfAcrossReads();
    void readyAgainAfterFinish();
    void longLineWithoutEnd();
    void cutAtBound_data();
    void cutAtBound();
    void cutAtBoundEverySplit_data() { cutAtBound_data(); }
    void cutAtBoundEverySplit();
    void cutAtBoundByteByByte_data() { cutAtBound_data(); }
    void cutAtBoundByteByByte();
    void neverLongerThanTheBound();
};

// CR, LF and CR LF each end one line, NULs are dropped, and other bytes stay as they are. The
// partial column is the rest before Finish; it is empty when the stream stops right after a line
// end.
void TestLineCutter::cut_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("partial");

    using L = QList<QByteArray>;
    QTest::newRow("empty") << b("") << L{} << b("");
    QTest::newRow("LF") << b("abc\ndef\n") << L{"abc", "def"} << b("");
    QTest::newRow("CR LF") << b("abc\r\ndef\r\n") << L{"abc", "def"} << b("");
    QTest::newRow("CR alone") << b("abc\rdef\r") << L{"abc", "def"} << b("");
    // The first CR ends "a", the second ends an empty line, and the LF belongs to the second CR.
    QTest::newRow("CR CR LF") << b("a\r\r\nb\n") << L{"a", "", "b"} << b("");
    // The pair counts only as CR then LF; the other way round these are two ends, with an empty
    // line between them.
    QTest::newRow("LF CR") << b("a\n\rb\n") << L{"a", "", "b"} << b("");
    QTest::newRow("empty lines") << b("\n\n\r\n\r\r") << L{"", "", "", "", ""} << b("");
    QTest::newRow("mixed ends") << b("one\r\ntwo\nthree\rfour\r\n") << L{"one", "two", "three", "four"} << b("");
    QTest::newRow("NUL inside") << b("a\0b\n") << L{"ab"} << b("");
    QTest::newRow("NUL only line") << b("\0\0\nx\n") << L{"", "x"} << b("");
    // The dropped NUL must not part the pair, or an empty line would appear before "b".
    QTest::newRow("NUL between CR and LF") << b("a\r\0\nb\n") << L{"a", "b"} << b("");
    // A dropped byte does not start a line, so Finish has nothing to give either.
    QTest::newRow("NUL alone, no line") << b("\0") << L{} << b("");
    QTest::newRow("without end") << b("abc\ndef") << L{"abc"} << b("def");
    QTest::newRow("without end, NUL") << b("x\0y") << L{} << b("xy");
    QTest::newRow("ends on CR") << b("abc\r") << L{"abc"} << b("");
    QTest::newRow("8-bit not UTF-8") << b("\xe9t\xe9\r\n\xff\xfe\x80\n") << L{"\xe9t\xe9", "\xff\xfe\x80"} << b("");
    QTest::newRow("controls kept") << b("\t\x1b[1mbold\x1b[0m\x7f\n") << L{"\t\x1b[1mbold\x1b[0m\x7f"} << b("");
    QTest::newRow("stand-in banner")
        << b("Zope\r\nnul:a\0b\nbytes:\xe9\xff\ncr only\rafter cr\nHTTP off\r\nwithout end")
        << L{"Zope", "nul:ab", "bytes:\xe9\xff", "cr only", "after cr", "HTTP off"} << b("without end");
}

void TestLineCutter::cut()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, partial);
    const Cut c = cutPieces({input});
    QCOMPARE(c.lines, lines);
    QCOMPARE(c.partial, partial);
    // At the end of the stream the unfinished line is the last line.
    QList<QByteArray> all = lines;
    if (!partial.isEmpty())
        all.append(partial);
    QCOMPARE(c.all, all);
}

// The range takes in both ends, so an empty first or last read is tried too.
void TestLineCutter::everySplit()
{
    QFETCH(QByteArray, input);
    const Cut whole = cutPieces({input});
    for (qsizetype at = 0; at <= input.size(); ++at) {
        const Cut split = cutPieces({input.left(at), input.mid(at)});
        QVERIFY2(split.all == whole.all, qPrintable(QStringLiteral("split at %1").arg(at)));
        QCOMPARE(split.partial, whole.partial);
    }
}

// With i equal to j the middle read is empty; between a CR and its LF it must not make the cutter
// forget the CR. An input of 3 bytes gives 10 pairs.
void TestLineCutter::everyTwoSplits()
{
    QFETCH(QByteArray, input);
    const Cut whole = cutPieces({input});
    for (qsizetype i = 0; i <= input.size(); ++i)
        for (qsizetype j = i; j <= input.size(); ++j) {
            const Cut split = cutPieces({input.left(i), input.mid(i, j - i), input.mid(j)});
            QVERIFY2(split.all == whole.all, qPrintable(QStringLiteral("split at %1 and %2").arg(i).arg(j)));
        }
}

void TestLineCutter::byteByByte()
{
    QFETCH(QByteArray, input);
    QList<QByteArray> pieces;
    // The count-and-byte constructor makes one byte even when c is NUL.
    for (char c : input)
        pieces.append(QByteArray(1, c));
    QCOMPARE(cutPieces(pieces).all, cutPieces({input}).all);
}

void TestLineCutter::crLfAcrossReads()
{
    // The CR ends the line at once; the LF that opens the next read belongs to it.
    LineCutter cutter;
    std::vector<std::string_view> lines;
    cutter.feed("abc\r", lines);
    QCOMPARE(lines.size(), 1u);
    QCOMPARE(lines[0], std::string_view("abc"));
    QVERIFY(cutter.partial().empty());
    lines.clear();
    cutter.feed("\ndef\r", lines);
    QCOMPARE(lines.size(), 1u);
    QCOMPARE(lines[0], std::string_view("def"));
    lines.clear();
    cutter.feed("\n", lines);
    QVERIFY(lines.empty());
    QVERIFY(cutter.partial().empty());
}

void TestLineCutter::readyAgainAfterFinish()
{
    // A CR at the very end does not swallow an LF that opens the next stream.
    LineCutter cutter;
    std::vector<std::string_view> lines;
    cutter.feed("a\r", lines);
    std::string last;
    QVERIFY(!cutter.finish(last));
    lines.clear();
    cutter.feed("\nb\n", lines);
    QCOMPARE(lines.size(), 2u);
    QCOMPARE(lines[0], std::string_view(""));
    QCOMPARE(lines[1], std::string_view("b"));
}

void TestLineCutter::longLineWithoutEnd()
{
    // A line much longer than any read, in 64 KiB pieces, ends up whole
    // under a bound of its length.
    const QByteArray line(5 * 65536 + 17, 'x');
    // A line exactly as long as the bound is not cut, so the whole 327697 bytes stay in Partial.
    const auto bound = std::size_t(line.size());
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < line.size(); at += 65536)
        pieces.append(line.mid(at, 65536));
    const Cut c = cutPieces(pieces, bound);
    QVERIFY(c.lines.isEmpty());
    QCOMPARE(c.partial.size(), line.size());
    QCOMPARE(c.all, QList<QByteArray>{line});
    // The line end itself comes in two reads; it must neither cut the full line nor add an empty
    // one after it.
    pieces.append("\r");
    pieces.append("\nnext\n");
    // The parentheses keep the macro from taking the comma in the braces as one between its
    // arguments.
    QCOMPARE(cutPieces(pieces, bound).all, (QList<QByteArray>{line, "next"}));
}

// A full line is cut only when another kept byte follows it; a line end or a NUL does not force a
// cut.
void TestLineCutter::cutAtBound_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("bound");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("partial");

    using L = QList<QByteArray>;
    QTest::newRow("shorter") << b("ab\n") << 4 << L{"ab"} << b("");
    QTest::newRow("the bound, LF") << b("abcd\nx\n") << 4 << L{"abcd", "x"} << b("");
    QTest::newRow("the bound, CR LF") << b("abcd\r\nx\n") << 4 << L{"abcd", "x"} << b("");
    QTest::newRow("the bound, CR") << b("abcd\rx\n") << 4 << L{"abcd", "x"} << b("");
    // Four bytes fill the bound but nothing follows, so they stay unfinished.
    QTest::newRow("the bound, no end") << b("abcd") << 4 << L{} << b("abcd");
    QTest::newRow("one over") << b("abcde\n") << 4 << L{"abcd", "e"} << b("");
    QTest::newRow("one over, no end") << b("abcde") << 4 << L{"abcd"} << b("e");
    QTest::newRow("twice the bound") << b("abcdefgh\n") << 4 << L{"abcd", "efgh"} << b("");
    QTest::newRow("twice the bound, no end") << b("abcdefgh") << 4 << L{"abcd"} << b("efgh");
    QTest::newRow("thrice and a bit") << b("abcdefghijklm\r\n") << 4 << L{"abcd", "efgh", "ijkl", "m"} << b("");
    // The bound counts kept bytes: "abcd" is full only after the "d", the sixth byte read.
    QTest::newRow("NULs not counted") << b("ab\0\0cd\0e\n") << 4 << L{"abcd", "e"} << b("");
    QTest::newRow("NUL after the bound") << b("abcd\0\nx") << 4 << L{"abcd"} << b("x");
    QTest::newRow("NUL after the bound, more") << b("abcd\0e\n") << 4 << L{"abcd", "e"} << b("");
    QTest::newRow("empty lines stay") << b("\n\nabcdefghij\n\n") << 4 << L{"", "", "abcd", "efgh", "ij", ""} << b("");
    QTest::newRow("CR of a cut line, LF later") << b("abcdefghi\r\0\nz") << 4 << L{"abcd", "efgh", "i"} << b("z");
    QTest::newRow("bound of one") << b("abc\r\n\nd") << 1 << L{"a", "b", "c", ""} << b("d");
    // A bound of 0 taken literally could never let a byte in.
    QTest::newRow("bound of none counts as one") << b("ab\n") << 0 << L{"a", "b"} << b("");
    QTest::newRow("bytes kept as they are")
        << b("\xe9\xff\x1b[1m\x80\t\n") << 3 << L{"\xe9\xff\x1b", "[1m", "\x80\t"} << b("");
    // A UTF-8 character across the bound goes whole into the next piece, so that
    // each piece is text of its own.
    QTest::newRow("two-byte character across") << b("abc\xc3\xa7"
                                                    "de\n")
                                               << 4
                                               << L{"abc", "\xc3\xa7"
                                                           "de"}
                                               << b("");
    // The bound falls after the second byte of the character, so the cut moves back to before its
    // first: "ab" comes out shorter than the bound.
    QTest::newRow("three-byte character across") << b("ab\xe2\x82\xac!\n") << 4 << L{"ab", "\xe2\x82\xac!"} << b("");
    QTest::newRow("character ending at the bound") << b("ab\xc3\xa7x\n") << 4 << L{"ab\xc3\xa7", "x"} << b("");
    QTest::newRow("character across, no end") << b("abc\xc3\xa7") << 4 << L{"abc"} << b("\xc3\xa7");
    // No lead byte stands before these, so there is no character to keep whole and the cut stays
    // at the bound.
    QTest::newRow("stray continuation bytes") << b("abcd\x80\x80\n") << 4 << L{"abcd", "\x80\x80"} << b("");
    // Moving back would leave an empty piece and get no further, so the character is cut by bytes.
    QTest::newRow("character longer than the bound")
        << b("\xf0\x9f\x98\x80\n") << 2 << L{"\xf0\x9f", "\x98\x80"} << b("");
}

// The last comparison joins lines without their ends, so it shows that no kept byte is lost,
// doubled or moved, not where the cuts fall: for "abcde" under 4 both sides are "abcde".
void TestLineCutter::cutAtBound()
{
    QFETCH(QByteArray, input);
    QFETCH(int, bound);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, partial);
    const Cut c = cutPieces({input}, std::size_t(bound));
    QCOMPARE(c.lines, lines);
    QCOMPARE(c.partial, partial);
    // The pieces together are the lines of a cutter without a bound.
    QCOMPARE(cutPieces(c.all, std::size_t(bound)).all.join(), cutPieces({input}).all.join());
}

// Splits also fall right after a full line and inside a character, where the cutter must wait for
// the next read to know the cut. The partial is compared too, as a cut made too early or too late
// shows there.
void TestLineCutter::cutAtBoundEverySplit()
{
    QFETCH(QByteArray, input);
    QFETCH(int, bound);
    const Cut whole = cutPieces({input}, std::size_t(bound));
    for (qsizetype i = 0; i <= input.size(); ++i)
        for (qsizetype j = i; j <= input.size(); ++j) {
            const Cut split = cutPieces({input.left(i), input.mid(i, j - i), input.mid(j)}, std::size_t(bound));
            QVERIFY2(split.all == whole.all, qPrintable(QStringLiteral("split at %1 and %2").arg(i).arg(j)));
            QVERIFY2(split.partial == whole.partial, qPrintable(QStringLiteral("split at %1 and %2").arg(i).arg(j)));
        }
}

void TestLineCutter::cutAtBoundByteByByte()
{
    QFETCH(QByteArray, input);
    QFETCH(int, bound);
    QList<QByteArray> pieces;
    for (char c : input)
        pieces.append(QByteArray(1, c));
    QCOMPARE(cutPieces(pieces, std::size_t(bound)).all, cutPieces({input}, std::size_t(bound)).all);
}

void TestLineCutter::neverLongerThanTheBound()
{
    // A line of a few bounds without an end, in reads that fall anywhere across
    // the cuts: lines of exactly the bound, the unfinished one never longer.
    constexpr qsizetype bound = qsizetype(LineCutter::kMaxLine);
    QByteArray line(3 * bound + 17, 'x');
    for (qsizetype k = 0; k < line.size(); k += 7)
        line[k] = char('a' + k % 23);
    for (const qsizetype read : {qsizetype(1000), qsizetype(65536), bound - 1, bound, bound + 1, 3 * bound + 17}) {
        LineCutter cutter;
        std::vector<std::string_view> views;
        QList<QByteArray> got;
        for (qsizetype at = 0; at < line.size(); at += read) {
            views.clear();
            const std::string buffer = line.mid(at, read).toStdString();
            cutter.feed(buffer, views);
            for (std::string_view v : views)
                got.append(QByteArray(v.data(), qsizetype(v.size())));
            QVERIFY(cutter.partial().size() <= LineCutter::kMaxLine);
        }
        QCOMPARE(got, (QList<QByteArray>{line.left(bound), line.mid(bound, bound), line.mid(2 * bound, bound)}));
        QCOMPARE(QByteArray::fromStdString(cutter.partial()), line.mid(3 * bound));
    }
}

QTEST_APPLESS_MAIN(TestLineCutter)
#include "tst_line_cutter.moc"
