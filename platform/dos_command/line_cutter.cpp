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

} // namespace

void LineCutter::Feed(std::string_view in, std::vector<std::string_view> &lines)
{
    pieces_.clear();
    own_.clear();
    const std::size_t n = in.size();
    std::size_t pos = 0;
    // Where the next LF, CR and NUL are; each searched again only once passed,
    // so the whole piece is scanned at memchr speed.
    std::size_t nextLf = 0, nextCr = 0, nextNul = 0;
    bool searched = false;

    while (pos < n) {
        if (afterCr_) {
            // The LF of a CR LF may come after NULs or in the next piece.
            while (pos < n && in[pos] == '\0')
                ++pos;
            if (pos == n)
                break;
            if (in[pos] == '\n')
                ++pos;
            afterCr_ = false;
            continue;
        }
        std::size_t start = pos;
        for (;;) {
            if (!searched || nextLf < pos)
                nextLf = find(in, pos, '\n');
            if (!searched || nextCr < pos)
                nextCr = find(in, pos, '\r');
            if (!searched || nextNul < pos)
                nextNul = find(in, pos, '\0');
            searched = true;
            const std::size_t p = std::min({nextLf, nextCr, nextNul});
            if (p == n) {
                partial_.append(in.substr(start));
                pos = n;
                break;
            }
            if (in[p] == '\0') {
                partial_.append(in.substr(start, p - start));
                pos = start = p + 1;
                continue;
            }
            if (partial_.empty()) {
                pieces_.push_back(Piece{false, start, p - start});
            } else {
                const std::size_t offset = own_.size();
                own_ += partial_;
                own_.append(in.substr(start, p - start));
                pieces_.push_back(Piece{true, offset, own_.size() - offset});
                partial_.clear();
            }
            afterCr_ = in[p] == '\r';
            pos = p + 1;
            break;
        }
    }

    // Views only now: own_ may have moved while it grew.
    lines.reserve(lines.size() + pieces_.size());
    for (const Piece &piece : pieces_)
        lines.push_back(piece.own ? std::string_view(own_).substr(piece.offset, piece.length)
                                  : in.substr(piece.offset, piece.length));
}

bool LineCutter::Finish(std::string &last)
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
