// The system's code page is UTF-8 here; a line that is not UTF-8 is read as
// the code page a Windows server in the West would have written it in.
#include "platform/widgets/console_text.h"

namespace console_text {

QString ansiText(QByteArrayView bytes) { return cp1252Text(bytes); }

unsigned ansiCodePage() { return 1252; }

} // namespace console_text
