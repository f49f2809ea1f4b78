/*
 * Conversions call the API twice: without a buffer to measure the result, then to fill a string of
 * exactly that size. Lengths are passed explicitly, so the views need no terminator and none is
 * counted.
 */
#include "platform/system/windows_text.h"

#include <windows.h>

namespace windows_text {

std::wstring toUtf16(std::string_view text, unsigned codePage, bool strict)
{
    // The API reports a zero length as an error.
    if (text.empty())
        return {};
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int n = ::MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(std::size_t(n), L'\0');
    ::MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::optional<std::wstring> utf8ToUtf16(std::string_view utf8)
{
    // Empty input is valid, and must be answered before an empty result comes to mean failure.
    if (utf8.empty())
        return std::wstring();
    std::wstring out = toUtf16(utf8, kUtf8, true);
    if (out.empty())
        return std::nullopt;
    return out;
}

std::string fromUtf16(std::wstring_view text, unsigned codePage)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(std::size_t(n), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring errorText(unsigned long error)
{
    wchar_t *text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast; inserts
    // such as %1 stay unexpanded, as no arguments are given.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // On failure `text` stays null, which LocalFree accepts.
    std::wstring words = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    ::LocalFree(text);
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!words.empty() &&
           (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    return words;
}

} // namespace windows_text
