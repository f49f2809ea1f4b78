#include "platform/dos_command/dos_command_texts.h"

namespace dos_command_texts {

namespace {

// What a log keeps once lines must go, the same whatever made them go.
QString keptHeadAndNewest(std::size_t headLines, std::size_t toLine)
{
    return QStringLiteral("o log guarda as primeiras %1 linhas desta execução e as mais recentes; as linhas entre "
                          "elas são descartadas, até a linha %2 por enquanto.")
        .arg(headLines)
        .arg(toLine);
}

} // namespace

QString inMemoryOnly(const QString &why)
{
    return QStringLiteral("O console desta execução fica só na memória, não num arquivo de log: %1").arg(why);
}

QString memoryBoundReached(std::uint64_t boundMiB, std::size_t headLines)
{
    return QStringLiteral("O console desta execução, guardado na memória, chegou aos %1 MiB que pode ocupar: ficam as "
                          "suas primeiras %2 linhas e as mais recentes; as linhas entre elas são descartadas.")
        .arg(boundMiB)
        .arg(headLines);
}

QString outOfMemory(std::size_t lastLine, std::uint64_t boundMiB)
{
    return QStringLiteral("Faltou memória a este programa para o console desta execução: as linhas depois da linha %1 "
                          "se perderam. A execução continua; o console dela guarda no máximo %2 MiB daqui em diante.")
        .arg(lastLine)
        .arg(boundMiB);
}

QString logWriteFailed(const QString &log, const QString &error, std::size_t fromLine)
{
    return QStringLiteral("O log do console %1 não pôde ser gravado (%2): da linha %3 em diante, esta execução fica só "
                          "na memória e falta no arquivo de log.")
        .arg(log, error)
        .arg(fromLine);
}

QString diskNearlyFull(const QString &log, std::uint64_t keepMiB, std::size_t headLines, std::size_t toLine)
{
    return QStringLiteral("O disco do log do console %1 está quase cheio: para manter %2 MiB livres, ")
               .arg(log)
               .arg(keepMiB) +
           keptHeadAndNewest(headLines, toLine);
}

QString lengthBoundReached(const QString &log, std::uint64_t boundMiB, std::size_t headLines, std::size_t toLine)
{
    return QStringLiteral("O log do console %1 chegou a %2 MiB, o maior tamanho que ele pode ter: ")
               .arg(log)
               .arg(boundMiB) +
           keptHeadAndNewest(headLines, toLine);
}

QString startFailed(const QString &command, const QString &reason) { return command + QStringLiteral(": ") + reason; }

QString doesNotExist(const QString &command) { return command + QStringLiteral(" doesn't exist."); }

QString consoleBroken(const QString &command, const QString &why, const std::filesystem::path &log)
{
    const QString where =
        log.empty() ? QString()
                    : QStringLiteral("; o resto da saída dele vai para %1").arg(QString::fromStdString(log.string()));
    return QStringLiteral("O console de %1 não pôde mais ser lido (%2)%3.").arg(command, why, where);
}

std::string noLogFolder(const std::string &why)
{
    return "Nenhuma pasta para os logs do console foi encontrada (" + why + ").";
}

std::string cannotCreateLog(const std::string &log, const std::string &error)
{
    return "Não é possível criar o log do console '" + log + "': " + error + ".";
}

std::string tooManyLogs(const std::string &folder)
{
    return "Não é possível criar um log do console em '" + folder + "': logs demais no mesmo segundo.";
}

} // namespace dos_command_texts
