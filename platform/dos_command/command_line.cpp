#include "platform/dos_command/command_line.h"

#include <algorithm>

#include "platform/dos_command/dos_command_texts.h"

namespace command_line {

std::string quoteArgument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out;
    out.reserve(argument.size() + 2);
    out.push_back('"');
    // Backslashes are held back until the next character shows whether a quote follows: one
    // backslash before a quote comes out as 2 * 1 + 1 = 3 backslashes and the quote, while one
    // before a letter stays single.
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

namespace {

// What neither form can carry (see quoteBatchArgument).
constexpr std::string_view kNotForCmd("%\r\n\0", 4);

bool endsWithNoCase(std::string_view text, std::string_view end)
{
    // Without this check the iterator below would start before the text.
    if (text.size() < end.size())
        return false;
    // `end` in lower case.
    return std::equal(text.end() - std::ptrdiff_t(end.size()), text.end(), end.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

// Characters that mean nothing to cmd.exe nor to the C runtime outside quotes.
bool plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.:\\/").find(c) != std::string_view::npos;
}

} // namespace

bool isBatchFile(std::string_view program)
{
    const std::string name = batchFileName(program);
    return endsWithNoCase(name, ".bat") || endsWithNoCase(name, ".cmd");
}

std::string batchFileName(std::string_view program)
{
    // For "run.bat. " the last character kept is at index 6, so 7 remain; a name of only dots and
    // blanks becomes empty.
    const std::size_t end = program.find_last_not_of(". ");
    return std::string(program.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::optional<std::string> quoteBatchArgument(std::string_view argument)
{
    if (argument.find_first_of(kNotForCmd) != std::string_view::npos)
        return std::nullopt;
    // all_of is true for an empty argument, which must still become "" or it would vanish from the
    // line.
    if (!argument.empty() && std::all_of(argument.begin(), argument.end(), plain))
        return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // The backslashes before it literal for the C runtime, and the
            // quote doubled: one quote to the C runtime, an even count to cmd.exe.
            out.append(2 * backslashes, '\\');
            out += "\"\"";
        } else {
            out.append(backslashes, '\\');
            out.push_back(c);
        }
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

BatchLine joinForBatch(const std::vector<std::string> &argv)
{
    BatchLine result;
    const std::string name = argv.empty() ? std::string() : batchFileName(argv[0]);
    if (name.empty() || name.find('"') != std::string::npos || name.find_first_of(kNotForCmd) != std::string::npos) {
        result.refusal = dos_command_texts::kBatchNameRefused;
        return result;
    }
    std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"" + name + '"';
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::optional<std::string> quoted = quoteBatchArgument(argv[i]);
        if (!quoted) {
            result.refusal = dos_command_texts::kBatchArgumentRefused;
            return result;
        }
        line.push_back(' ');
        line += *quoted;
    }
    line.push_back('"');
    result.line = std::move(line);
    return result;
}

} // namespace command_line
