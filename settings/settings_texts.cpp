#include "settings/settings_texts.h"

namespace settings_texts {

QString storedNotLoaded()
{
    return QStringLiteral("As configurações guardadas não foram carregadas na janela; salvar agora as substituiria sem "
                          "que fossem vistas, e nada foi salvo. Carregue-as antes com \"Restaura Configurações\".");
}

} // namespace settings_texts
