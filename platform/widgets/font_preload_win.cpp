#include "platform/widgets/font_preload.h"

namespace font_preload {

// The system keeps its fonts loaded for every program; nothing to read ahead.
Preload::Preload() = default;

Preload::~Preload() { wait(); }

void Preload::wait()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace font_preload
