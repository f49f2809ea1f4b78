#include "settings/settings_texts.h"

namespace settings_texts {

QString storedNotLoaded()
{
    return QStringLiteral("As configurações guardadas não foram carregadas na janela; salvar agora as substituiria sem "
                          "que fossem vistas, e nada foi salvo. Carregue-as antes com \"Restaura Configurações\".");
}

QString passwordSealedElsewhere(const QString &why)
{
    QString text = QStringLiteral("A senha guardada não pode ser aberta nesta máquina: foi selada em outra, ou com "
                                  "uma chave que não está aqui. Ela fica guardada como está até que uma nova senha "
                                  "seja digitada e salva; o campo da senha fica vazio.");
    if (!why.isEmpty())
        text += u' ' + why;
    return text;
}

} // namespace settings_texts
