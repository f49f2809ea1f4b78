#include "platform/dos_command/line_cutter.h"

#include <algorithm>
#include <cstring>

namespace {

// Next position of `c` in `in` at or after `from`, or in.size().
std::size_t find(std::string_view in, std::size_t from, char c)
{
    if (from >= in.size())
        return in.size();
    const void *p = std::memchr(in.data() + from, c, in.size() - from);
    return p ? static_cast<std::size_t>(static_cast<const char *>(p) - in.data()) : in.size();
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many bytes a UTF-8 sequence that starts with `c` has; 0 for a byte that
// starts none.
int sequenceLength(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Where to cut a line longer than `bound`, given its bytes by `at`: at the
// bound, or up to three bytes before it when a UTF-8 character straddles it,
// so that each piece stays readable text. Never an empty piece.
template <typename At>
std::size_t cutLength(At at, std::size_t bound)
{
    if (!continuation(at(bound)))
        return bound;
    for (std::size_t k = 1; k <= 3 && k < bound; ++k) {
        const unsigned char c = at(bound - k);
        if (continuation(c))
            continue;
        return sequenceLength(c) > static_cast<int>(k) ? bound - k : bound;
    }
    return bound;
}

} // namespace

// Where the next LF, CR and NUL of a piece are; each searched again only once
// passed, so that the whole piece is scanned at memchr speed.
class LineCutter::Ends final
{
public:
    explicit Ends(std::string_view in) : in_(in) {}

    // The first line end or NUL at or after pos, or in.size().
    std::size_t next(std::size_t pos)
    {
        if (!searched_ || lf_ < pos)
            lf_ = find(in_, pos, '\n');
        if (!searched_ || cr_ < pos)
            cr_ = find(in_, pos, '\r');
        if (!searched_ || nul_ < pos)
            nul_ = find(in_, pos, '\0');
        searched_ = true;
        return std::min({lf_, cr_, nul_});
    }

private:
    std::string_view in_;
    std::size_t lf_ = 0, cr_ = 0, nul_ = 0;
    bool searched_ = false;
};

LineCutter::LineCutter(std::size_t maxLine) : maxLine_(std::max<std::size_t>(maxLine, 1)) {}

void LineCutter::feed(std::string_view in, std::vector<std::string_view> &lines)
{
    pieces_.clear();
    own_.clear();
    Ends ends(in);
    std::size_t pos = 0;
    while (pos < in.size())
        pos = afterCr_ ? skipLf(in, pos) : cutLine(in, pos, ends);

    // Views only now: own_ may have moved while it grew.
    lines.reserve(lines.size() + pieces_.size());
    for (const Piece &piece : pieces_)
        lines.push_back(piece.own ? std::string_view(own_).substr(piece.offset, piece.length)
                                  : in.substr(piece.offset, piece.length));
}

// After a CR: the LF of a CR LF may come after NULs or in the next piece.
std::size_t LineCutter::skipLf(std::string_view in, std::size_t pos)
{
    while (pos < in.size() && in[pos] == '\0')
        ++pos;
    if (pos == in.size())
        return pos;
    if (in[pos] == '\n')
        ++pos;
    afterCr_ = false;
    return pos;
}

// Cuts the line that starts at pos, dropping its NULs: up to its end, at the
// bound when more bytes come before its end, or into partial_ when this piece
// holds neither. Returns where the next line starts.
std::size_t LineCutter::cutLine(std::string_view in, std::size_t pos, Ends &ends)
{
    std::size_t start = pos;
    for (;;) {
        const std::size_t p = ends.next(pos);
        // A line of exactly the bound still takes the line end that follows.
        const std::size_t room = maxLine_ - partial_.size();
        if (p - start > room)
            return cutAtBound(in, start);
        if (p == in.size()) {
            partial_.append(in.substr(start));
            return in.size();
        }
        if (in[p] == '\0') {
            partial_.append(in.substr(start, p - start));
            pos = start = p + 1;
            continue;
        }
        endLine(in, start, p);
        afterCr_ = in[p] == '\r';
        return p + 1;
    }
}

// The line that starts with partial_ and goes on at in[start] is longer than
// the bound: its first piece ends here. Returns where the rest goes on.
std::size_t LineCutter::cutAtBound(std::string_view in, std::size_t start)
{
    const std::size_t held = partial_.size();
    const std::size_t cut = cutLength(
        [&](std::size_t i) { return static_cast<unsigned char>(i < held ? partial_[i] : in[start + i - held]); },
        maxLine_);
    if (cut >= held) {
        endLine(in, start, start + cut - held);
        return start + cut - held;
    }
    // The piece ends inside what is held: the rest of it starts the next piece.
    const std::size_t offset = own_.size();
    own_.append(partial_, 0, cut);
    pieces_.push_back(Piece{true, offset, cut});
    partial_.erase(0, cut);
    return start;
}

// A line of in[start, end), after what partial_ holds of it.
void LineCutter::endLine(std::string_view in, std::size_t start, std::size_t end)
{
    if (partial_.empty()) {
        pieces_.push_back(Piece{false, start, end - start});
        return;
    }
    const std::size_t offset = own_.size();
    own_ += partial_;
    own_.append(in.substr(start, end - start));
    pieces_.push_back(Piece{true, offset, own_.size() - offset});
    partial_.clear();
}

bool LineCutter::finish(std::string &last)
{
    pieces_.clear();
    own_.clear();
    afterCr_ = false;
    if (partial_.empty())
        return false;
    last = std::move(partial_);
    partial_.clear();
    return true;
}
