// The command line of a Windows program from its argument list, quoted so that
// the Microsoft C runtime (and CommandLineToArgvW) splits it back into exactly
// those arguments, whatever they hold. Pure text work, the same on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// One argument after the first, as it goes into a command line: unchanged when
// it is not empty and holds no blank, tab, line end or double quote; otherwise
// in double quotes, each double quote inside escaped with a backslash and each
// run of backslashes before a double quote (also the closing one) doubled.
std::string quoteArgument(std::string_view argument);

// The whole command line: the program name in double quotes (the runtime reads
// it up to the next double quote, without escapes), then each argument quoted
// as above, one blank apart. nullopt when there is no program name, or it is
// empty or holds a double quote, a character no file name on Windows has: it
// cannot be passed.
std::optional<std::string> join(const std::vector<std::string> &argv);

} // namespace command_line
