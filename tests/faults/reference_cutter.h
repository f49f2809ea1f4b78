// The console's line rules stated one byte at a time, as the plain reference
// the fault tests and the line cutter's fuzz target compare the program with:
// LF ends a line; CR ends a line; CR then LF is one line end (also split across
// reads); NUL is dropped; every other byte is kept; an unfinished line
// completes at the end of the stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ReferenceCutter
{
    std::vector<std::string> lines;
    std::string current;
    bool afterCr = false;

    void feed(char c)
    {
        if (c == '\0')
            return;
        if (c == '\n' && afterCr) {
            afterCr = false;
            return;
        }
        afterCr = c == '\r';
        if (c == '\n' || c == '\r') {
            lines.push_back(current);
            current.clear();
            return;
        }
        current += c;
    }
    void feed(std::string_view s)
    {
        for (char c : s)
            feed(c);
    }
    void finish()
    {
        if (!current.empty())
            lines.push_back(current);
        current.clear();
        afterCr = false;
    }
};
