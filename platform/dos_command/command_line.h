// The command line of a Windows program from its argument list, quoted so that
// the Microsoft C runtime (and CommandLineToArgvW) splits it back into exactly
// those arguments, whatever they hold; and the command line of cmd.exe for a
// batch file, which cmd.exe reads by rules of its own. Pure text work, the same
// on every system.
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

// ---- Batch files ----
// Windows does not start a batch file itself: CreateProcessW gives the command
// line to cmd.exe, which reads "&", "|", "<", ">", "^", "%" and double quotes by
// its own rules, so that an argument quoted only for the C runtime may run
// other commands. A batch file therefore gets a command line for cmd.exe.

// Whether Windows runs the program through cmd.exe: its name ends in ".bat" or
// ".cmd" in any case, also with the dots and blanks after it that Windows drops.
bool isBatchFile(std::string_view program);

// The name of a batch file as Windows opens it: without the dots and blanks at its end.
std::string batchFileName(std::string_view program);

// One argument after the first, as it goes to a batch file: unchanged when it
// is not empty and holds only ASCII letters, digits and -_.:\/ ; otherwise in
// double quotes, each double quote inside doubled (which keeps cmd.exe's count
// of quotes even, so that no part of it is ever outside quotes, and which the
// C runtime reads as one double quote) and the backslashes before a double
// quote doubled. nullopt for an argument that cannot be passed safely: one
// with a line break (cmd.exe ends the command there), a NUL, or a "%". No
// spelling of "%" is safe everywhere: Windows' cmd.exe expands "%%cd:~,%" to a
// lone "%" once, but Wine's cmd.exe expands the text that the batch file's %*
// stands for once more, which turns a "%" in one argument (also "%*" or "%1")
// into other commands.
std::optional<std::string> quoteBatchArgument(std::string_view argument);

struct BatchLine
{
    std::optional<std::string> line; // the whole command line of cmd.exe
    std::string refusal;             // else why not, a sentence for the operator
};

// cmd.exe's command line that runs the batch file argv[0] with the other
// arguments, each of which arrives whole in the batch file (as %1, %2, ...)
// and, through its %*, in the program the batch file starts:
//     cmd.exe /e:ON /v:OFF /d /c ""<batch file>" <argument> ..."
// /d: no AutoRun commands of the registry first; /v:OFF: "!" expands nothing;
// /e:ON: the same reading whatever the registry says. cmd.exe takes away the
// outer pair of quotes. The batch file's name is batchFileName(argv[0]) in
// double quotes. A refusal when that is empty or holds a double quote (no
// file has one) or what no argument may hold, or an argument cannot be passed.
BatchLine joinForBatch(const std::vector<std::string> &argv);

} // namespace command_line
