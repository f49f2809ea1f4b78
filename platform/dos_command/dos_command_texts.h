// The texts the console component composes for the operator, in Brazilian
// Portuguese as the window speaks, with the one the program's launch fixes in
// English (" doesn't exist."): notices of the line store, failures of a run,
// the reasons a log could not be made, the refusals of a batch file's command
// line.
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

namespace dos_command_texts {

// ---- The line store's notices (TConsoleLines::takeNotice) ----
// why: the reason the run has no log file.
QString inMemoryOnly(const QString &why);
QString memoryBoundReached(std::uint64_t boundMiB, std::size_t headLines);
QString outOfMemory(std::size_t lastLine, std::uint64_t boundMiB);
QString logWriteFailed(const QString &log, const QString &error, std::size_t fromLine);
QString diskNearlyFull(const QString &log, std::uint64_t keepMiB, std::size_t headLines, std::size_t toLine);
QString lengthBoundReached(const QString &log, std::uint64_t boundMiB, std::size_t headLines, std::size_t toLine);

// ---- A run's failures (TDosCommand::OnError) ----
// command: the command line as a message shows it.
QString startFailed(const QString &command, const QString &reason);
QString doesNotExist(const QString &command);
// log: where the rest of the child's output goes; empty when nowhere.
QString consoleBroken(const QString &command, const QString &why, const std::filesystem::path &log);
// The why of a failure that said nothing of itself.
inline constexpr char kUnknownFailure[] = "uma falha desconhecida";

// ---- Why a run's log could not be made (LogFile::error) ----
// why: what the system lacks (kNoHomeFolder, kNoLocalAppData).
std::string noLogFolder(const std::string &why);
inline constexpr char kNoHomeFolder[] = "sem pasta pessoal";
inline constexpr char kNoLocalAppData[] = "sem pasta de dados locais de aplicativos";
std::string cannotCreateLog(const std::string &log, const std::string &error);
std::string tooManyLogs(const std::string &folder);

// ---- Why a batch file's command line is refused (BatchLine::refusal) ----
inline constexpr char kBatchArgumentRefused[] =
    "um arquivo batch não pode receber um argumento que tenha um \"%\", uma quebra de linha ou um "
    "caractere NUL: o cmd.exe, que o executa, os leria por regras próprias.";
inline constexpr char kBatchNameRefused[] = "o nome do arquivo batch está vazio ou tem aspas duplas, um \"%\", uma "
                                            "quebra de linha ou um caractere NUL, que não podem ser passados com "
                                            "segurança ao cmd.exe.";

} // namespace dos_command_texts
