#include "app/app_texts.h"

namespace app_texts {

QString noWindowSystem()
{
    return QStringLiteral(
        "Quintrel: não foi possível criar a janela: nenhum sistema de janelas pôde ser aberto (veja DISPLAY e "
        "WAYLAND_DISPLAY).");
}

} // namespace app_texts
