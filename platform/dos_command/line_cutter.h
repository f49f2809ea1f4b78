// Cuts a console byte stream, read in pieces of any size, into lines.
// Standard C++ only, so that it can be fuzzed and tested on its own.
//
// LF ends a line; CR ends a line; CR followed by LF is one line end, also
// when the two bytes arrive in different pieces. The next line starts empty.
// NUL bytes are dropped (a CR, NUL, LF is still one line end); every other
// byte is kept as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LineCutter final
{
public:
    // Cuts `in` and appends the lines it completes to `lines`, without their
    // line ends. The views point into `in` or into this cutter; they stay
    // valid while `in` lives and until the next call of Feed or Finish.
    void Feed(std::string_view in, std::vector<std::string_view> &lines);

    // The end of the stream: the unfinished line, when not empty, is moved into
    // `last` and true returned. The cutter is then ready for a new stream.
    bool Finish(std::string &last);

    // The unfinished line read so far (NULs already dropped).
    const std::string &Partial() const { return partial_; }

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
    void endLine(std::string_view in, std::size_t start, std::size_t end);

    std::string partial_;
    std::string own_; // lines that were not contiguous in the input
    std::vector<Piece> pieces_;
    bool afterCr_ = false; // the last line end seen was a CR
};
