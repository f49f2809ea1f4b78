// The two server states, held only by their indicators (buttons and tray picture).
#pragma once

class TForm1;

namespace server_state {
// "Iniciar" disabled, "Parar" enabled, image 1 into the tray icon's icon object.
void enterRunning(TForm1 &form);
// "Iniciar" enabled, "Parar" disabled, image 0 into the tray icon's icon object.
void enterStopped(TForm1 &form);
} // namespace server_state
