// The line cutter fed a stream in pieces of any size, against a byte-at-a-time
// reference that states the rules plainly: LF ends a line; CR ends a line; CR
// then LF is one line end, also split across reads; NUL is dropped; every other
// byte is kept; an unfinished line completes at the end of the stream. A line
// longer than the cutter's bound comes as lines of the bound's length, the last
// one the rest: the reference's lines cut so.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_command/line_cutter.h"
#include "tests/faults/reference_cutter.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "line cutter differs from the reference: %s\n", what);
    abort();
}

bool continuation(unsigned char c) { return c >= 0x80 && c < 0xC0; }

// The length of the next piece of `rest` (longer than `bound`): the bound, or
// the start of a UTF-8 character of 2 to 4 bytes that straddles it.
std::size_t pieceLength(std::string_view rest, std::size_t bound)
{
    if (!continuation(static_cast<unsigned char>(rest[bound])))
        return bound;
    std::size_t lead = bound;
    while (lead > 0 && bound - lead < 3 && continuation(static_cast<unsigned char>(rest[lead - 1])))
        --lead;
    if (lead == 0 || bound - lead >= 3)
        return bound;
    const auto c = static_cast<unsigned char>(rest[lead - 1]);
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    const std::size_t k = bound - lead + 1; // bytes of the character before the bound
    return length > k && lead - 1 > 0 ? lead - 1 : bound;
}

// A line as lines of at most `bound` bytes, a character that straddles the
// bound moved whole into the next; an empty one stays one line.
void cutAt(const std::string &line, std::size_t bound, std::vector<std::string> &out)
{
    std::size_t at = 0;
    do {
        const std::string_view rest = std::string_view(line).substr(at);
        const std::size_t n = rest.size() > bound ? pieceLength(rest, bound) : rest.size();
        out.push_back(std::string(rest.substr(0, n)));
        at += n;
    } while (at < line.size());
}

// The reference's complete lines so far, cut at the bound, and the part of its
// unfinished line the cutter holds back.
std::vector<std::string> expectedLines(const ReferenceCutter &ref, std::size_t bound, std::string &partial)
{
    std::vector<std::string> out;
    for (const std::string &line : ref.lines)
        cutAt(line, bound, out);
    partial.clear();
    if (!ref.current.empty()) {
        cutAt(ref.current, bound, out);
        partial = out.back();
        out.pop_back();
    }
    return out;
}

// One stream, cut at the offsets the fuzzer chose; each piece in a heap block
// of exactly its size, so that a read beyond it or a view kept past its
// lifetime is caught by AddressSanitizer.
void runStream(LineCutter &cutter, std::size_t bound, const std::vector<std::string> &pieces)
{
    ReferenceCutter ref;
    std::vector<std::string> got;
    std::vector<std::string_view> views;
    for (const std::string &piece : pieces) {
        std::unique_ptr<char[]> block(new char[piece.size() ? piece.size() : 1]);
        memcpy(block.get(), piece.data(), piece.size());
        views.clear();
        cutter.feed(std::string_view(block.get(), piece.size()), views);
        for (std::string_view v : views)
            got.emplace_back(v);
        for (char c : piece)
            ref.feed(c);
        std::string partial;
        if (got != expectedLines(ref, bound, partial))
            fail("lines after a piece");
        if (cutter.partial() != partial)
            fail("unfinished line after a piece");
    }
    std::string last;
    if (cutter.finish(last))
        got.push_back(last);
    ref.finish();
    std::string none;
    if (got != expectedLines(ref, bound, none))
        fail("lines of the stream");
    if (!cutter.partial().empty())
        fail("unfinished line left after the end of the stream");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    // Mostly small bounds, so that cuts are met often; 0: the program's own.
    const std::size_t chosen = fdp.ConsumeIntegralInRange<std::size_t>(0, 16);
    const std::size_t bound = chosen ? chosen : LineCutter::kMaxLine;
    std::vector<std::string> pieces;
    // Piece boundaries are where the provider's random-length strings end.
    while (fdp.remaining_bytes() > 0)
        pieces.push_back(fdp.ConsumeRandomLengthString(size));

    LineCutter cutter(bound);
    runStream(cutter, bound, pieces);
    // The same cutter, ready again after finish(), cuts a second stream alike.
    runStream(cutter, bound, pieces);
    return 0;
}
