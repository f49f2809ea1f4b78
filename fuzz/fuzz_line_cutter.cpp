// The line cutter fed a stream in pieces of any size, against a byte-at-a-time
// reference that states the rules plainly: LF ends a line; CR ends a line; CR
// then LF is one line end, also split across reads; NUL is dropped; every other
// byte is kept; an unfinished line completes at the end of the stream.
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

// One stream, cut at the offsets the fuzzer chose; each piece in a heap block
// of exactly its size, so that a read beyond it or a view kept past its
// lifetime is caught by AddressSanitizer.
void runStream(LineCutter &cutter, const std::vector<std::string> &pieces)
{
    ReferenceCutter ref;
    std::vector<std::string> got;
    std::vector<std::string_view> views;
    for (const std::string &piece : pieces) {
        std::unique_ptr<char[]> block(new char[piece.size() ? piece.size() : 1]);
        memcpy(block.get(), piece.data(), piece.size());
        views.clear();
        cutter.Feed(std::string_view(block.get(), piece.size()), views);
        for (std::string_view v : views)
            got.emplace_back(v);
        for (char c : piece)
            ref.feed(c);
        if (got.size() != ref.lines.size())
            fail("number of lines after a piece");
        if (cutter.Partial() != ref.current)
            fail("unfinished line after a piece");
    }
    std::string last;
    if (cutter.Finish(last))
        got.push_back(last);
    ref.finish();
    if (got != ref.lines)
        fail("lines of the stream");
    if (!cutter.Partial().empty())
        fail("unfinished line left after the end of the stream");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    std::vector<std::string> pieces;
    // Piece boundaries are where the provider's random-length strings end.
    while (fdp.remaining_bytes() > 0)
        pieces.push_back(fdp.ConsumeRandomLengthString(size));

    LineCutter cutter;
    runStream(cutter, pieces);
    // The same cutter, ready again after Finish, cuts a second stream alike.
    runStream(cutter, pieces);
    return 0;
}
