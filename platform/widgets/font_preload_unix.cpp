#include "platform/widgets/font_preload.h"

#include <fontconfig/fontconfig.h>

namespace font_preload {

// FcInit loads the configuration and the font caches once for the process; Qt's
// font database calls it again and then finds them loaded.
Preload::Preload() : thread_([] { FcInit(); }) {}

Preload::~Preload() { wait(); }

void Preload::wait()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace font_preload
