// The system's font configuration read ahead, on a thread of its own, while the
// application object connects to the display: the window's first text then
// finds it ready instead of reading it on the window thread.
#pragma once

#include <thread>

namespace font_preload {

class Preload final
{
public:
    // Starts the reading (on Windows there is nothing to read ahead).
    Preload();
    // Waits for it.
    ~Preload();
    Preload(const Preload &) = delete;
    Preload &operator=(const Preload &) = delete;

    // Waits for the reading to end; call it before the first widget is made, so
    // that Qt does not read the configuration a second time beside it.
    void wait();

private:
    std::thread thread_;
};

} // namespace font_preload
