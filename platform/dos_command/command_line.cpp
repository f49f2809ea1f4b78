#include "platform/dos_command/command_line.h"

namespace command_line {

std::string quoteArgument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out;
    out.reserve(argument.size() + 2);
    out.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except right before a double quote.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

std::optional<std::string> join(const std::vector<std::string> &argv)
{
    if (argv.empty() || argv[0].empty() || argv[0].find('"') != std::string::npos)
        return std::nullopt;
    std::string line = '"' + argv[0] + '"';
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line.push_back(' ');
        line += quoteArgument(argv[i]);
    }
    return line;
}

} // namespace command_line
