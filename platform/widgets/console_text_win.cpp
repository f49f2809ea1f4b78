#include <windows.h>

#include <string>
#include <string_view>

#include "platform/system/windows_text.h"
#include "platform/widgets/console_text.h"

namespace console_text {

namespace {

// With UTF-8 as the system's code page (a Windows 10 option), a line that is
// not UTF-8 is read as on a system whose code page is UTF-8 elsewhere.
bool utf8System() { return ::GetACP() == CP_UTF8; }

} // namespace

QString ansiText(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    if (utf8System())
        return cp1252Text(bytes);
    // Without MB_ERR_INVALID_CHARS every byte becomes a character: what the
    // code page leaves undefined, its default one.
    const std::wstring w = windows_text::toUtf16(std::string_view(bytes.data(), std::size_t(bytes.size())),
                                                 windows_text::kAnsi);
    if (w.empty())
        return cp1252Text(bytes); // the conversion failed: the bytes are still shown
    return QString::fromWCharArray(w.data(), qsizetype(w.size()));
}

unsigned ansiCodePage() { return utf8System() ? 1252 : ::GetACP(); }

} // namespace console_text
