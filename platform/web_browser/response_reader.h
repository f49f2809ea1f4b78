// Reads an HTTP/1.x response as its bytes come, within bounds: the status and
// header lines (with interim answers and trailers) are limited in number and in
// bytes, so that a server sending headers without end is cut off, not kept.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <utility>

class ResponseReader final
{
public:
    // The head of one response: status lines, header lines, interim answers and
    // trailers together.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeadLines = 100;
    // One chunk-size line (the size and its extensions).
    static constexpr qsizetype kMaxChunkLine = 1024;

    enum class State { Head, Body, Done, Failed };
    enum class Failure {
        None,
        NotHttp,      // the first line is no HTTP/1 status line
        HeadTooLarge, // past kMaxHeadLines or kMaxHeadBytes
        BadBody,      // a length or a chunk that cannot be read
        ClosedEarly,  // the connection ended before the response did
    };

    // Takes the next bytes of the connection, appending those of the body to
    // body. Anything after the end of the response is ignored.
    void feed(QByteArrayView bytes, QByteArray &body);
    // The connection has ended: a body that runs to the end is done, anything
    // else unfinished has failed.
    void close();

    State state() const { return state_; }
    Failure failure() const { return failure_; }
    // The head has been read (the state is Body or Done, or the body failed).
    bool headRead() const { return headRead_; }
    // The status of the response once its head has been read, else 0.
    int status() const { return headRead_ ? status_ : 0; }
    // The first value of the header (its name in any case), or a null array.
    QByteArray header(QByteArrayView name) const;

private:
    enum class Step { StatusLine, HeaderLines, Length, UntilClose, ChunkSize, ChunkData, ChunkEnd, Trailers };

    qsizetype takeLine(QByteArrayView bytes, qsizetype limit);
    void headLine(const QByteArray &line);
    void statusLine(const QByteArray &line);
    void headerLine(const QByteArray &line);
    void headEnded();
    void chunkSizeLine(const QByteArray &line);
    void fail(Failure why);

    State state_ = State::Head;
    Failure failure_ = Failure::None;
    Step step_ = Step::StatusLine;
    bool headRead_ = false;
    int status_ = 0;
    QList<std::pair<QByteArray, QByteArray>> headers_; // names in lower case
    QByteArray line_;                                  // the line being read, without its end
    bool lineEnded_ = false;
    qsizetype headBytes_ = 0;
    int headLines_ = 0;
    qint64 left_ = 0; // of the length or of the chunk
};
