#include "platform/web_browser/response_reader.h"

#include <algorithm>

namespace {

constexpr qint64 kNoLength = -1;
constexpr qint64 kBadLength = -2;

// Digits only, decimal or (hex) hexadecimal; no sign, no space, no "0x".
bool digitsOnly(const QByteArray &s, bool hex)
{
    return std::all_of(s.begin(), s.end(), [hex](char c) {
        const char lower = char(c | 0x20);
        return (c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f');
    });
}

// One Content-Length for the body however many fields give it, as HTTP
// allows; differing or malformed values leave the body unreadable.
qint64 contentLength(const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    qint64 length = kNoLength;
    for (const auto &[name, value] : headers) {
        if (name != "content-length")
            continue;
        for (const QByteArray &part : value.split(',')) {
            const QByteArray digits = part.trimmed();
            if (digits.isEmpty() || digits.size() > 18 || !digitsOnly(digits, false))
                return kBadLength;
            const qint64 n = digits.toLongLong();
            if (length != kNoLength && n != length)
                return kBadLength;
            length = n;
        }
    }
    return length;
}

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

QByteArray ResponseReader::header(QByteArrayView name) const
{
    const QByteArray wanted = name.toByteArray().toLower();
    for (const auto &[n, value] : headers_)
        if (n == wanted)
            return value;
    return {};
}

void ResponseReader::feed(QByteArrayView bytes, QByteArray &body)
{
    qsizetype at = 0;
    while (at < bytes.size() && (state_ == State::Head || state_ == State::Body)) {
        const QByteArrayView rest = bytes.sliced(at);
        if (step_ == Step::UntilClose) {
            body.append(rest);
            return;
        }
        if (step_ == Step::Length || step_ == Step::ChunkData) {
            const qsizetype n = qsizetype(std::min<qint64>(left_, rest.size()));
            body.append(rest.first(n));
            at += n;
            left_ -= n;
            if (left_ > 0)
                continue;
            if (step_ == Step::Length)
                state_ = State::Done;
            else
                step_ = Step::ChunkEnd;
            continue;
        }
        const bool head = step_ == Step::StatusLine || step_ == Step::HeaderLines || step_ == Step::Trailers;
        const qsizetype room = head ? kMaxHeadBytes - headBytes_ : kMaxChunkLine;
        at += takeLine(rest, room);
        if (line_.size() > room)
            return fail(head ? Failure::HeadTooLarge : Failure::BadBody);
        if (!lineEnded_)
            continue;
        lineEnded_ = false;
        const QByteArray whole = std::exchange(line_, {});
        if (head) {
            headBytes_ += whole.size();
            if (++headLines_ > kMaxHeadLines)
                return fail(Failure::HeadTooLarge);
            headLine(withoutLineEnd(whole));
        } else if (step_ == Step::ChunkSize) {
            chunkSizeLine(withoutLineEnd(whole));
        } else if (withoutLineEnd(whole).isEmpty()) { // the end of a chunk's data
            step_ = Step::ChunkSize;
        } else {
            fail(Failure::BadBody);
        }
    }
}

// Up to the end of a line into line_, yet never more than one byte past room:
// enough to see that the line has passed it.
qsizetype ResponseReader::takeLine(QByteArrayView bytes, qsizetype room)
{
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype whole = end < 0 ? bytes.size() : end + 1;
    const qsizetype taken = std::min(whole, room + 1 - line_.size());
    line_.append(bytes.first(taken));
    lineEnded_ = end >= 0 && taken == whole;
    return taken;
}

void ResponseReader::headLine(const QByteArray &line)
{
    if (step_ == Step::StatusLine) {
        if (!line.isEmpty()) // blank lines before it are passed over
            statusLine(line);
    } else if (step_ == Step::HeaderLines) {
        if (line.isEmpty())
            headEnded();
        else
            headerLine(line);
    } else if (line.isEmpty()) { // the trailers, read and passed over up to their blank line
        state_ = State::Done;
    }
}

void ResponseReader::statusLine(const QByteArray &line)
{
    // HTTP/1.x SSS reason
    const qsizetype space = line.indexOf(' ');
    const QByteArray code = space < 0 ? QByteArray() : line.mid(space + 1, 3);
    const bool ended = space >= 0 && (line.size() == space + 4 || line.at(space + 4) == ' ');
    if (!line.startsWith("HTTP/1.") || code.size() != 3 || !digitsOnly(code, false) || !ended || code.at(0) == '0')
        return fail(Failure::NotHttp);
    status_ = code.toInt();
    headers_.clear();
    step_ = Step::HeaderLines;
}

void ResponseReader::headerLine(const QByteArray &line)
{
    if ((line.startsWith(' ') || line.startsWith('\t')) && !headers_.isEmpty()) { // folded onto the field before
        headers_.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) // a line that is no field is passed over
        headers_.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
}

void ResponseReader::headEnded()
{
    if (status_ < 200) { // an interim answer: the response itself follows
        step_ = Step::StatusLine;
        return;
    }
    headRead_ = true;
    state_ = State::Body;
    if (status_ == 204 || status_ == 304) {
        state_ = State::Done;
        return;
    }
    const QByteArray coding = header("transfer-encoding");
    if (!coding.isNull()) {
        step_ = coding.split(',').last().trimmed().toLower() == "chunked" ? Step::ChunkSize : Step::UntilClose;
        return;
    }
    const qint64 length = contentLength(headers_);
    if (length == kBadLength)
        return fail(Failure::BadBody);
    if (length == 0)
        state_ = State::Done;
    left_ = length;
    step_ = length == kNoLength ? Step::UntilClose : Step::Length;
}

void ResponseReader::chunkSizeLine(const QByteArray &line)
{
    const qsizetype semicolon = line.indexOf(';');
    const QByteArray size = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
    if (size.isEmpty() || size.size() > 15 || !digitsOnly(size, true))
        return fail(Failure::BadBody);
    left_ = size.toLongLong(nullptr, 16);
    step_ = left_ == 0 ? Step::Trailers : Step::ChunkData;
}

void ResponseReader::close()
{
    if (state_ == State::Body && step_ == Step::UntilClose)
        state_ = State::Done;
    else if (state_ == State::Head || state_ == State::Body)
        fail(Failure::ClosedEarly);
}

void ResponseReader::fail(Failure why)
{
    state_ = State::Failed;
    failure_ = why;
}
