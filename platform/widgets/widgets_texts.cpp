#include "platform/widgets/widgets_texts.h"

namespace widgets_texts {

QString gapRow(qsizetype lines) { return QStringLiteral("[… %1 linhas omitidas …]").arg(lines); }

QString copyLeftOut(qsizetype copied, qsizetype leftOut, const std::filesystem::path &file)
{
    return QStringLiteral(
               "[Só as últimas %1 linhas da seleção foram copiadas; as %2 linhas antes delas ficaram de fora%3.]\n")
        .arg(copied)
        .arg(leftOut)
        .arg(file.empty() ? QString()
                          : QStringLiteral("; o log inteiro está em %1").arg(QString::fromStdString(file.string())));
}

QString unexpectedFailure() { return QStringLiteral("Uma falha inesperada encerrou a operação"); }

QString emptyJpeg() { return QStringLiteral("Arquivo JPEG vazio"); }

QString imageTooLarge(unsigned width, unsigned height)
{
    return QStringLiteral("Imagem grande demais (%1 x %2)").arg(width).arg(height);
}

QString cannotReadImage(const QString &name, const QString &why)
{
    return QStringLiteral("Não é possível ler a imagem '%1': %2").arg(name, why);
}

QString imageDamaged(const QString &name, const QString &why)
{
    return QStringLiteral("A imagem '%1' está danificada: %2").arg(name, why);
}

} // namespace widgets_texts
