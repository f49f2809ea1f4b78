/*
 * Answers the log's reads, size, space release and free space through Win32 calls on a HANDLE the
 * caller keeps and owns. Nothing is remembered between calls.
 */
#include "platform/dos_command/log_file.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace log_file {

namespace {

HANDLE h(Handle x) { return reinterpret_cast<HANDLE>(x); }

} // namespace

long readAt(Handle file, std::uint64_t offset, char *buf, std::size_t size)
{
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD n = 0;
    // The cap of 1 GiB keeps the count within a DWORD and the result within Windows' 32-bit long.
    if (::ReadFile(h(file), buf, DWORD(std::min<std::size_t>(size, 1u << 30)), &n, &at))
        return long(n);
    // A read at an offset past the end fails with this code, which is the normal end here.
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::uint64_t fileSize(Handle file)
{
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(h(file), &size) ? std::uint64_t(size.QuadPart) : 0;
}

bool freeRange(Handle file, std::uint64_t offset, std::uint64_t length)
{
    DWORD n = 0;
    FILE_SET_SPARSE_BUFFER sparse{TRUE};
    if (!::DeviceIoControl(h(file), FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &n, nullptr))
        return false;
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = LONGLONG(offset);
    // The end is exclusive: offset 4096 and length 8192 give 12288.
    zero.BeyondFinalZero.QuadPart = LONGLONG(offset + length);
    return ::DeviceIoControl(h(file), FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &n, nullptr);
}

Space spaceOf(Handle file)
{
    Space s;
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h(file), path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    // A short buffer returns the size needed, a success the length without the NUL, so this test
    // separates them.
    if (n >= path.size()) {
        path.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h(file), path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= path.size())
        return s;
    path.resize(n);
    const std::wstring folder = std::filesystem::path(path).parent_path().wstring() + L"\\";
    ULARGE_INTEGER available{}, total{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr))
        return s;
    s.free = available.QuadPart;
    s.total = total.QuadPart;
    s.known = true;
    return s;
}

} // namespace log_file
