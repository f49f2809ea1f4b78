#include "platform/dos_command/keeper/keeper_texts.h"

namespace keeper_texts {

std::string droppedNote(std::uint64_t bytes)
{
    return "[quintrel-keeper] " + std::to_string(bytes) +
           " bytes da saída do console descartados aqui: o disco do log não tinha espaço de sobra para eles\n";
}

} // namespace keeper_texts
