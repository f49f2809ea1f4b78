// The response reader of the page viewer: what it makes of a response, however
// the bytes are split as they come, and where its bounds lie.
#include <QTest>

#include "platform/web_browser/response_reader.h"

namespace {

using State = ResponseReader::State;
using Failure = ResponseReader::Failure;

struct Outcome
{
    State state;
    Failure failure;
    bool headRead;
    int status;
    QByteArray body;
    QByteArray type;

    bool operator==(const Outcome &) const = default;
};

char *toString(const Outcome &o)
{
    return qstrdup(QByteArray("state " + QByteArray::number(int(o.state)) + ", failure " +
                              QByteArray::number(int(o.failure)) + ", head " + QByteArray::number(o.headRead) +
                              ", status " + QByteArray::number(o.status) + ", type \"" + o.type + "\", body " +
                              QByteArray::number(o.body.size()) + " bytes \"" + o.body.left(40) + '"')
                       .constData());
}

// The input fed in the pieces given, then the connection ended if closed.
Outcome read(const QList<QByteArrayView> &pieces, bool closed)
{
    ResponseReader reader;
    QByteArray body;
    for (const QByteArrayView piece : pieces)
        reader.feed(piece, body);
    if (closed)
        reader.close();
    return {reader.state(), reader.failure(), reader.headRead(), reader.status(), body, reader.header("Content-Type")};
}

constexpr QByteArrayView kOk = "HTTP/1.1 200 OK\r\n";

// A head of exactly size bytes: the status line, an empty body's length, a
// padding field and the blank line.
QByteArray headOfSize(qsizetype size)
{
    const QByteArray fixed = kOk.toByteArray() + "Content-Length: 0\r\nX-Pad: \r\n\r\n";
    return kOk.toByteArray() + "Content-Length: 0\r\nX-Pad: " + QByteArray(size - fixed.size(), 'p') + "\r\n\r\n";
}

// A head of exactly lines lines: the status line, fields, the blank line.
QByteArray headOfLines(int lines)
{
    QByteArray head = kOk.toByteArray() + "Content-Length: 0\r\n";
    for (int i = 3; i < lines; ++i)
        head += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    return head + "\r\n";
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestResponseReader final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void responses_data();
    void responses();
    void splitAnywhere_data() { responses_data(); }
    void splitAnywhere();
};

void TestResponseReader::responses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("closed"); // the connection ends after the input
    QTest::addColumn<Outcome>("expected");

    const qsizetype maxBytes = ResponseReader::kMaxHeadBytes;
    const int maxLines = ResponseReader::kMaxHeadLines;
    const auto done = [](int status, const QByteArray &body, const QByteArray &type = {}) {
        return Outcome{State::Done, Failure::None, true, status, body, type};
    };
    const auto failed = [](Failure why, bool headRead = false, int status = 0) {
        return Outcome{State::Failed, why, headRead, status, {}, {}};
    };

    QTest::newRow("a length") << QByteArray(
                                     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello")
                              << false << done(200, "hello", "text/html");
    QTest::newRow("LF line ends") << QByteArray("HTTP/1.0 200 OK\nContent-Length: 2\n\nhi") << false << done(200, "hi");
    QTest::newRow("up to the end of the connection")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nthe page") << true << done(200, "the page");
    QTest::newRow("the connection still open") << QByteArray("HTTP/1.0 200 OK\r\n\r\nthe page") << false
                                               << Outcome{State::Body, Failure::None, true, 200, "the page", {}};
    QTest::newRow("chunked, with an extension and trailers")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n6\r\n "
                      "world\r\n0\r\nX-Trailer: 1\r\n\r\nafter the end")
        << false << done(200, "hello world");
    QTest::newRow("chunked wins over a length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                      "2\r\nab\r\n0\r\n\r\n")
        << false << done(200, "ab");
    QTest::newRow("an interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\nContent-Length: 1\r\n\r\nx") << false
        << done(401, "x");
    QTest::newRow("no body after 204") << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\nignored")
                                       << false << done(204, {});
    QTest::newRow("bytes after the length ignored")
        << QByteArray("HTTP/1.1 302 Found\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 200 OK\r\n") << false << done(302, "x");
    QTest::newRow("blank lines before the status line")
        << QByteArray("\r\n\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false << done(200, {});
    QTest::newRow("names in any case, a folded value")
        << QByteArray("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 1\r\ncontent-type: text/html;\r\n\tcharset=utf-8\r\n"
                      "no field here\r\n\r\nx")
        << false << done(200, "x", "text/html; charset=utf-8");
    QTest::newRow("the same length twice")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nab") << false
        << done(200, "ab");

    QTest::newRow("no HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false << failed(Failure::NotHttp);
    QTest::newRow("a status of four digits")
        << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << false << failed(Failure::NotHttp);
    QTest::newRow("HTTP/2") << QByteArray("HTTP/2 200\r\n\r\n") << false << failed(Failure::NotHttp);
    QTest::newRow("differing lengths") << QByteArray(
                                              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n")
                                       << false << failed(Failure::BadBody, true, 200);
    QTest::newRow("a length that is none")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false << failed(Failure::BadBody, true, 200);
    QTest::newRow("a chunk size that is none")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n") << false
        << failed(Failure::BadBody, true, 200);
    QTest::newRow("a chunk without its line end")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n") << false
        << Outcome{State::Failed, Failure::BadBody, true, 200, "a", {}};
    QTest::newRow("a chunk-size line without end")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" +
                      QByteArray(ResponseReader::kMaxChunkLine, ' '))
        << false << failed(Failure::BadBody, true, 200);

    QTest::newRow("a head of the most bytes") << headOfSize(maxBytes) << false << done(200, {});
    QTest::newRow("a head one byte over") << headOfSize(maxBytes + 1) << false << failed(Failure::HeadTooLarge);
    QTest::newRow("a header line without end")
        << QByteArray(kOk.toByteArray() + "X-Flood: " + QByteArray(maxBytes, 'h')) << false
        << failed(Failure::HeadTooLarge);
    QTest::newRow("a head of the most lines") << headOfLines(maxLines) << false << done(200, {});
    QTest::newRow("a head one line over") << headOfLines(maxLines + 1) << false << failed(Failure::HeadTooLarge);
    QTest::newRow("interim answers count in the head")
        << QByteArray(QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(maxLines / 2) + headOfLines(3)) << false
        << failed(Failure::HeadTooLarge);
    QTest::newRow("trailers count in the head")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n" +
                      QByteArray("X-Trailer: t\r\n").repeated(maxLines))
        << false << Outcome{State::Failed, Failure::HeadTooLarge, true, 200, "x", {}};

    QTest::newRow("closed before anything") << QByteArray() << true << failed(Failure::ClosedEarly);
    QTest::newRow("closed in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << true
                                        << failed(Failure::ClosedEarly);
    QTest::newRow("closed in the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true
                                        << Outcome{State::Failed, Failure::ClosedEarly, true, 200, "abc", {}};
    QTest::newRow("closed in a chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc")
                                       << true << Outcome{State::Failed, Failure::ClosedEarly, true, 200, "abc", {}};
}

void TestResponseReader::responses()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, closed);
    QFETCH(Outcome, expected);
    QCOMPARE(read({input}, closed), expected);
}

// The same outcome in two pieces split anywhere, and a byte at a time.
void TestResponseReader::splitAnywhere()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, closed);
    QFETCH(Outcome, expected);
    const QByteArrayView all(input);
    // Every offset of a short input; of a long one, those near its bounds and some between.
    QList<qsizetype> offsets;
    for (qsizetype at = 0; at <= all.size(); ++at)
        if (all.size() <= 2048 || at < 256 || all.size() - at < 256 || at % 997 == 0)
            offsets.append(at);
    for (const qsizetype at : std::as_const(offsets))
        QVERIFY2(read({all.first(at), all.sliced(at)}, closed) == expected, qPrintable(u"split at %1"_qs.arg(at)));
    QList<QByteArrayView> bytes;
    for (qsizetype at = 0; at < all.size(); ++at)
        bytes.append(all.sliced(at, 1));
    QCOMPARE(read(bytes, closed), expected);
}

QTEST_APPLESS_MAIN(TestResponseReader)
#include "tst_response_reader.moc"
