// Cuts a console byte stream, read in pieces of any size, into lines.
// Standard C++ only, so that it can be fuzzed and tested on its own.
//
// LF ends a line; CR ends a line; CR followed by LF is one line end, also
// when the two bytes arrive in different pieces. The next line starts empty.
// NUL bytes are dropped (a CR, NUL, LF is still one line end); every other
// byte is kept as it is. A line longer than the cutter's bound is cut into
// lines of that many bytes (the last one the rest), so that a child that never
// ends its line costs bounded memory; the pieces together are the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LineCutter final
{
public:
    // The console's bound: far above any line a server prints. The window
    // reads a line back from the log by a scan from a checkpoint every 256
    // lines, so that pieces of this size keep that scan within a few
    // milliseconds, also when a line never ends.
    static constexpr std::size_t kMaxLine = std::size_t{32} << 10;

    // A bound below 1 counts as 1.
    explicit LineCutter(std::size_t maxLine = kMaxLine);

    // Cuts `in` and appends the lines it completes to `lines`, without their
    // line ends. The views point into `in` or into this cutter; they stay
    // valid while `in` lives and until the next call of Feed or Finish.
    void feed(std::string_view in, std::vector<std::string_view> &lines);

    // The end of the stream: the unfinished line, when not empty, is moved into
    // `last` and true returned. The cutter is then ready for a new stream.
    bool finish(std::string &last);

    // The unfinished line read so far (NULs already dropped); never longer
    // than the bound.
    const std::string &partial() const { return partial_; }

private:
    struct Piece
    {
        bool own;
        std::size_t offset;
        std::size_t length;
    };
    class Ends;
    std::size_t skipLf(std::string_view in, std::size_t pos);
    std::size_t cutLine(std::string_view in, std::size_t pos, Ends &ends);
    std::size_t cutAtBound(std::string_view in, std::size_t start);
    void endLine(std::string_view in, std::size_t start, std::size_t end);

    std::size_t maxLine_;
    std::string partial_;
    std::string own_; // lines that were not contiguous in the input
    std::vector<Piece> pieces_;
    bool afterCr_ = false; // the last line end seen was a CR
};
