// Text at the Windows API's edge, for the Windows back ends: the shared code's
// UTF-8 to and from the API's UTF-16, and the system's words for an error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace windows_text {

constexpr unsigned kUtf8 = 65001; // CP_UTF8
constexpr unsigned kAnsi = 0;     // CP_ACP: the system's 8-bit code page

// `text` in `codePage` as UTF-16; empty when it cannot be converted. With
// `strict`, a sequence that is not valid in the code page fails the conversion
// instead of becoming U+FFFD.
std::wstring toUtf16(std::string_view text, unsigned codePage = kUtf8, bool strict = false);
// UTF-8 as UTF-16; nullopt for bytes that are not UTF-8.
std::optional<std::wstring> utf8ToUtf16(std::string_view utf8);
// `text` in `codePage`; a unit that is no character (half a surrogate pair)
// becomes U+FFFD in UTF-8, the code page's default character elsewhere.
std::string fromUtf16(std::wstring_view text, unsigned codePage = kUtf8);
// The system's words for `error` (a GetLastError() code), without the line end
// and full stop they end with; "error N" where it has none.
std::wstring errorText(unsigned long error);

} // namespace windows_text
