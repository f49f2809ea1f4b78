#include "platform/dos_command/log_file.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace log_file {

namespace {

HANDLE h(Handle x) { return reinterpret_cast<HANDLE>(x); }

constexpr std::size_t kCopyBlock = std::size_t{256} << 10;

// At the offset given: the handle may write anywhere (FILE_WRITE_DATA), not
// only append.
bool writeAt(Handle file, std::uint64_t offset, const char *data, std::size_t size)
{
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD n = 0;
        if (!::WriteFile(h(file), data, DWORD(std::min<std::size_t>(size, 1u << 30)), &n, &at) || n == 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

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

bool copyDown(Handle file, std::uint64_t from, std::uint64_t to, std::uint64_t length)
{
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBlock)));
    for (std::uint64_t done = 0; done < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const long got = readAt(file, from + done, block.data(), want);
        if (got <= 0 || !writeAt(file, to + done, block.data(), static_cast<std::size_t>(got)))
            return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool truncate(Handle file, std::uint64_t length)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(length);
    return ::SetFileInformationByHandle(h(file), FileEndOfFileInfo, &end, sizeof end);
}

// Windows has no limit of a process's file size.
std::uint64_t lengthLimit() { return std::numeric_limits<std::uint64_t>::max(); }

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
