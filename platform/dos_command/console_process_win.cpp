// Starting and watching the console child on Windows: CreateProcessW with a
// new, hidden console; stdout and stderr into one named pipe that is read with
// overlapped I/O (so a wait can also watch the end of the child and the waker),
// stdin an anonymous pipe kept open. The keeper is quintrel-keeper.exe from the
// program's own folder (platform/keeper/). Handles are the system's HANDLEs,
// except the output's, which points at its OutputPipe.
#include "platform/dos_command/console_process.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dos_command/command_line.h"
#include "platform/system/private_folder.h"

namespace console_process {

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr wchar_t kKeeperName[] = L"quintrel-keeper.exe";

// The read end of a child's output, with the one overlapped read in flight.
struct OutputPipe
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED ov{};
    bool pending = false; // a read is in flight into `buffer`
    bool broken = false;  // the output has ended (or failed)
    DWORD got = 0;        // bytes of `buffer` read and
    DWORD offset = 0;     // handed out so far
    std::vector<char> buffer = std::vector<char>(kPipeBuffer);

    ~OutputPipe()
    {
        cancel();
        if (ov.hEvent)
            ::CloseHandle(ov.hEvent);
        if (pipe != INVALID_HANDLE_VALUE)
            ::CloseHandle(pipe);
    }
    // Stops a read in flight; what it had already read stays in the buffer.
    void cancel()
    {
        if (!pending)
            return;
        ::CancelIoEx(pipe, &ov);
        DWORD n = 0;
        if (::GetOverlappedResult(pipe, &ov, &n, TRUE))
            got = n, offset = 0;
        pending = false;
    }
    void start()
    {
        got = offset = 0;
        ::ResetEvent(ov.hEvent);
        if (::ReadFile(pipe, buffer.data(), DWORD(buffer.size()), nullptr, &ov) ||
            ::GetLastError() == ERROR_IO_PENDING)
            pending = true;
        else
            broken = true; // ERROR_BROKEN_PIPE: every writer has gone
    }
    // Collects a finished read; false while it is still in flight.
    bool collect(bool wait)
    {
        if (!pending)
            return true;
        DWORD n = 0;
        if (::GetOverlappedResult(pipe, &ov, &n, wait ? TRUE : FALSE)) {
            pending = false;
            got = n;
            offset = 0;
            return true;
        }
        if (::GetLastError() == ERROR_IO_INCOMPLETE)
            return false;
        pending = false;
        broken = true;
        return true;
    }
    std::size_t available() const { return got - offset; }
};

HANDLE h(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle handle(HANDLE h) { return reinterpret_cast<Handle>(h); }
OutputPipe *pipeOf(Handle handle) { return handle == kNoHandle ? nullptr : reinterpret_cast<OutputPipe *>(handle); }

void closeHandle(Handle &handle)
{
    if (handle != kNoHandle && handle != 0)
        ::CloseHandle(h(handle));
    handle = kNoHandle;
}

// The children's process handles by id, for Reap (also of runs long forgotten).
struct Processes
{
    std::mutex mutex;
    std::map<int, HANDLE> byId;
};

Processes &processes()
{
    static Processes *p = new Processes; // never destroyed: workers may outlive static destruction
    return *p;
}

std::wstring wide(std::string_view s, UINT codePage, DWORD flags)
{
    if (s.empty())
        return {};
    const int n = ::MultiByteToWideChar(codePage, flags, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(std::size_t(n), L'\0');
    ::MultiByteToWideChar(codePage, flags, s.data(), int(s.size()), w.data(), n);
    return w;
}

// Text from the shared code: UTF-8, or else the ANSI code page (what an 8-bit
// file name encoding gives on Windows).
std::wstring wide(std::string_view s)
{
    if (s.empty())
        return {};
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0) > 0)
        return wide(s, CP_UTF8, MB_ERR_INVALID_CHARS);
    return wide(s, CP_ACP, 0);
}

std::string narrow(std::wstring_view w, UINT codePage)
{
    if (w.empty())
        return {};
    const int n = ::WideCharToMultiByte(codePage, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(codePage, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The system's words for an error, in the 8-bit code page the caller reads them in.
std::string reason(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    ::LocalFree(text);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' '))
        w.pop_back();
    return narrow(w, CP_ACP);
}

bool sameName(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view nameOf(std::wstring_view entry)
{
    // "=C:=C:\..." entries (each drive's folder) start with the "=" of their name.
    const auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq);
}

// The environment block: the entries sorted by name without regard to case, as
// the system wants it, each ended by a NUL, and a NUL after the last.
std::wstring environmentBlock(const std::vector<std::string> &env)
{
    std::vector<std::wstring> entries;
    for (const std::string &e : env)
        entries.push_back(wide(e));
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring &a, const std::wstring &b) {
        const auto x = nameOf(a), y = nameOf(b);
        return ::CompareStringOrdinal(x.data(), int(x.size()), y.data(), int(y.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring &e : entries)
        block += e + L'\0';
    if (entries.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// Creates the process with only `inherit` inherited. Out of a job that would end
// it with this program when that is allowed, else inside it.
bool createProcess(const std::wstring &application, std::wstring commandLine, DWORD flags, const wchar_t *environment,
                   STARTUPINFOW startup, std::vector<HANDLE> inherit, PROCESS_INFORMATION &pi)
{
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    bool ok = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                          inherit.size() * sizeof(HANDLE), nullptr, nullptr);
    if (ok) {
        STARTUPINFOEXW si{};
        si.StartupInfo = startup;
        si.StartupInfo.cb = sizeof si;
        si.lpAttributeList = attributes;
        const DWORD common = flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
        const wchar_t *app = application.empty() ? nullptr : application.c_str();
        ok = ::CreateProcessW(app, commandLine.data(), nullptr, nullptr, TRUE, common | CREATE_BREAKAWAY_FROM_JOB,
                              const_cast<wchar_t *>(environment), nullptr, &si.StartupInfo, &pi);
        if (!ok && ::GetLastError() == ERROR_ACCESS_DENIED)
            ok = ::CreateProcessW(app, commandLine.data(), nullptr, nullptr, TRUE, common,
                                  const_cast<wchar_t *>(environment), nullptr, &si.StartupInfo, &pi);
    }
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    ::SetLastError(error);
    return ok;
}

std::filesystem::path programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

// Writes at the end of the file whatever the file pointer says: the keeper
// shares this open file, and reads elsewhere in it move the pointer.
bool appendAll(HANDLE file, const char *data, std::size_t size, DWORD &error)
{
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = at.OffsetHigh = 0xFFFFFFFF;
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(file, data, chunk, &n, &at) || n == 0) {
            error = ::GetLastError();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies a handle into one the next child inherits (it alone: the list of
// handles given to CreateProcess keeps it from every other child).
HANDLE inheritable(HANDLE source, DWORD access = 0, DWORD options = DUPLICATE_SAME_ACCESS)
{
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, access, TRUE, options))
        return nullptr;
    return copy;
}

} // namespace

std::vector<std::string> ChildEnvironment()
{
    std::vector<std::string> env;
    bool unbuffered = false;
    if (wchar_t *block = ::GetEnvironmentStringsW()) {
        for (const wchar_t *e = block; *e; e += std::wcslen(e) + 1) {
            const std::wstring_view entry(e);
            env.push_back(narrow(entry, CP_UTF8));
            if (sameName(nameOf(entry), L"PYTHONUNBUFFERED"))
                unbuffered = true;
        }
        ::FreeEnvironmentStringsW(block);
    }
    if (!unbuffered)
        env.emplace_back("PYTHONUNBUFFERED=1");
    return env;
}

StartResult Start(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    StartResult result;
    const auto line = command_line::join(argv);
    if (!line) {
        result.error = reason(ERROR_FILE_NOT_FOUND);
        return result;
    }

    // The output: a pipe of one instance, ours from the start, so that nobody
    // else can connect to it; the child's end is inherited.
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\quintrel-console-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial) + L"-" + std::to_wstring(::GetTickCount64());
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    auto out = std::make_unique<OutputPipe>();
    out->ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    out->pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kPipeBuffer, kPipeBuffer, 0, nullptr);
    HANDLE childOut = INVALID_HANDLE_VALUE;
    if (out->pipe != INVALID_HANDLE_VALUE)
        childOut = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherited, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE childIn = nullptr, input = nullptr;
    if (childOut == INVALID_HANDLE_VALUE || !out->ov.hEvent || !::CreatePipe(&childIn, &input, &inherited, 0) ||
        !::SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0)) {
        result.noPipes = true;
        result.error = reason(::GetLastError());
        if (childOut != INVALID_HANDLE_VALUE)
            ::CloseHandle(childOut);
        if (childIn)
            ::CloseHandle(childIn);
        if (input)
            ::CloseHandle(input);
        return result;
    }

    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE; // the new console is made without a visible window
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childOut;
    const std::wstring block = environmentBlock(env);
    PROCESS_INFORMATION pi{};
    const bool started = createProcess({}, wide(*line), CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, block.c_str(),
                                       startup, {childOut, childIn}, pi);
    const DWORD error = ::GetLastError();
    ::CloseHandle(childOut);
    ::CloseHandle(childIn);
    if (!started) {
        ::CloseHandle(input);
        result.error = reason(error);
        return result;
    }
    ::CloseHandle(pi.hThread);
    HANDLE reapCopy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), pi.hProcess, ::GetCurrentProcess(), &reapCopy, 0, FALSE,
                          DUPLICATE_SAME_ACCESS)) {
        std::lock_guard lock(processes().mutex);
        processes().byId[int(pi.dwProcessId)] = reapCopy;
    }
    result.started = true;
    result.child.pid = int(pi.dwProcessId);
    result.child.output = reinterpret_cast<Handle>(out.release());
    result.child.input = handle(input);
    result.child.exitWatch = handle(pi.hProcess);
    return result;
}

Waker::Waker()
{
    if (HANDLE e = ::CreateEventW(nullptr, TRUE, FALSE, nullptr))
        read_ = handle(e);
}

Waker::~Waker() { closeHandle(read_); }

void Waker::Wake()
{
    if (read_ != kNoHandle)
        ::SetEvent(h(read_));
}

WaitResult Wait(const Child &child, const Waker &waker, bool watchOutput, std::chrono::milliseconds timeout)
{
    HANDLE objects[3];
    WaitResult meaning[3];
    DWORD n = 0;
    if (waker.fd() != kNoHandle) {
        if (::WaitForSingleObject(h(waker.fd()), 0) == WAIT_OBJECT_0)
            return WaitResult::Woken;
        objects[n] = h(waker.fd());
        meaning[n++] = WaitResult::Woken;
    }
    if (OutputPipe *p = watchOutput ? pipeOf(child.output) : nullptr) {
        if (!p->pending && !p->available() && !p->broken)
            p->start();
        if (p->available() || p->broken || p->collect(false))
            return WaitResult::Output;
        objects[n] = p->ov.hEvent;
        meaning[n++] = WaitResult::Output;
    }
    if (child.exitWatch != kNoHandle) {
        objects[n] = h(child.exitWatch);
        meaning[n++] = WaitResult::Ended;
    }
    const DWORD ms = timeout.count() < 0 ? INFINITE : DWORD(std::min<long long>(timeout.count(), INFINITE - 1));
    const DWORD w = n ? ::WaitForMultipleObjects(n, objects, FALSE, ms) : WAIT_FAILED;
    if (w < WAIT_OBJECT_0 + n)
        return meaning[w - WAIT_OBJECT_0];
    if (w == WAIT_TIMEOUT)
        return WaitResult::Timeout;
    return WaitResult::Ended;
}

long Read(Handle fd, char *buf, std::size_t size, bool nonBlocking)
{
    OutputPipe *p = pipeOf(fd);
    if (!p)
        return 0;
    for (;;) {
        if (p->available()) {
            const std::size_t n = std::min(size, p->available());
            std::memcpy(buf, p->buffer.data() + p->offset, n);
            p->offset += DWORD(n);
            return long(n);
        }
        if (p->broken)
            return 0;
        if (!p->pending)
            p->start();
        else if (!p->collect(!nonBlocking))
            return -1;
        // A write of no bytes completes a read with none: read again.
    }
}

bool Reap(int pid)
{
    if (pid <= 0)
        return true;
    std::lock_guard lock(processes().mutex);
    auto &byId = processes().byId;
    const auto it = byId.find(pid);
    if (it == byId.end())
        return true;
    if (::WaitForSingleObject(it->second, 0) != WAIT_OBJECT_0)
        return false;
    ::CloseHandle(it->second);
    byId.erase(it);
    return true;
}

void AttachKeeper(Child &child, Handle log)
{
    OutputPipe *out = pipeOf(child.output);
    if (!out || child.input == kNoHandle)
        return;
    const std::filesystem::path keeper = programFolder() / kKeeperName;
    if (::GetFileAttributesW(keeper.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE handOver = ::CreateEventW(&inherited, TRUE, FALSE, nullptr);
    HANDLE self = inheritable(::GetCurrentProcess(), SYNCHRONIZE, 0);
    HANDLE pipe = inheritable(out->pipe);
    HANDLE in = inheritable(h(child.input));
    // Without a log of its own the keeper drains into nothing.
    HANDLE file = log != kNoHandle ? inheritable(h(log)) : nullptr;
    const auto value = [](HANDLE x) { return std::to_string(reinterpret_cast<ULONG_PTR>(x)); };
    bool started = false;
    PROCESS_INFORMATION pi{};
    if (handOver && self && pipe && in && (file || log == kNoHandle)) {
        const auto line = command_line::join({narrow(keeper.wstring(), CP_UTF8), value(self), value(handOver),
                                              value(pipe), value(in), value(file)});
        std::vector<HANDLE> inherit = {self, handOver, pipe, in};
        if (file)
            inherit.push_back(file);
        STARTUPINFOW startup{};
        started = line && createProcess(keeper.wstring(), wide(*line),
                                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr,
                                        startup, inherit, pi);
    }
    for (HANDLE x : {self, pipe, in, file})
        if (x)
            ::CloseHandle(x);
    if (!started) {
        if (handOver)
            ::CloseHandle(handOver);
        return;
    }
    // No later child is to inherit the event.
    ::SetHandleInformation(handOver, HANDLE_FLAG_INHERIT, 0);
    ::CloseHandle(pi.hThread);
    child.lifeline = handle(handOver);
    child.keeper = int(pi.dwProcessId);
    std::lock_guard lock(processes().mutex);
    processes().byId[child.keeper] = pi.hProcess;
}

void HandToDrain(Child &child, Handle log, std::string_view before)
{
    OutputPipe *out = pipeOf(child.output);
    if (!out) {
        Close(child);
        return;
    }
    // The drain of its own is a keeper let go at once.
    if (child.keeper <= 0)
        AttachKeeper(child, log);
    // What was read here and not yet handed out goes first, after the partial line.
    out->cancel();
    std::string first(before);
    first.append(out->buffer.data() + out->offset, out->available());
    out->offset = out->got;
    if (log != kNoHandle && !first.empty()) {
        DWORD ignored = 0;
        appendAll(h(log), first.data(), first.size(), ignored);
    }
    if (child.keeper > 0) {
        ::SetEvent(h(child.lifeline));
        // It lives on, detached; only our handle of it goes.
        std::lock_guard lock(processes().mutex);
        auto &byId = processes().byId;
        if (const auto it = byId.find(child.keeper); it != byId.end()) {
            ::CloseHandle(it->second);
            byId.erase(it);
        }
        child.keeper = -1;
    }
    // Without a keeper (its program missing) nothing can read on: the child's
    // writes fail once the pipe is closed here.
    Close(child);
}

void Close(Child &child)
{
    if (child.keeper > 0) {
        HANDLE keeper = nullptr;
        {
            std::lock_guard lock(processes().mutex);
            auto &byId = processes().byId;
            if (const auto it = byId.find(child.keeper); it != byId.end()) {
                keeper = it->second;
                byId.erase(it);
            }
        }
        if (keeper) {
            ::TerminateProcess(keeper, 0);
            ::WaitForSingleObject(keeper, 5000);
            ::CloseHandle(keeper);
        }
        child.keeper = -1;
    }
    closeHandle(child.lifeline);
    delete pipeOf(child.output);
    child.output = kNoHandle;
    closeHandle(child.input);
    closeHandle(child.exitWatch);
}

// %LOCALAPPDATA%\Quintrel: this account's own, not roaming to other machines.
std::filesystem::path StateDirectory()
{
    wchar_t local[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (n && n < MAX_PATH && std::filesystem::path(std::wstring(local, n)).is_absolute())
        return std::filesystem::path(std::wstring(local, n)) / L"Quintrel";
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)))
        return std::filesystem::path(local) / L"Quintrel";
    return {};
}

std::filesystem::path ConsoleDirectory()
{
    const std::filesystem::path state = StateDirectory();
    return state.empty() ? state : state / L"console";
}

LogFile CreateLog(const std::filesystem::path &dir, const std::string &name)
{
    LogFile log;
    if (dir.empty()) {
        log.error = "No folder for the console logs could be found (no local application data folder).";
        return log;
    }
    for (const std::filesystem::path &folder : {dir.parent_path(), dir}) {
        if (const private_folder::Result r = private_folder::EnsureFolder(folder); !r.ok) {
            log.error = r.error;
            return log;
        }
    }
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path path =
            dir / (wide(name) + (n == 1 ? std::wstring() : L"-" + std::to_wstring(n)) + L".log");
        // Writers other than this open file (shared with the keeper) are kept
        // out, which is also how LogInUse tells that the run still writes.
        const HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            log.error = "Cannot create the console log '" + narrow(path.wstring(), CP_UTF8) + "': " +
                        narrow(wide(reason(error), CP_ACP, 0), CP_UTF8) + ".";
            return log;
        }
        log.file = handle(f);
        log.path = path;
        return log;
    }
    log.error = "Cannot create a console log in '" + narrow(dir.wstring(), CP_UTF8) +
                "': too many logs of the same second.";
    return log;
}

Handle CreateNewFile(const std::filesystem::path &file)
{
    // CREATE_NEW fails on anything already there, a link included.
    const HANDLE f = ::CreateFileW(file.c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    return f == INVALID_HANDLE_VALUE ? kNoHandle : handle(f);
}

bool LogInUse(const std::filesystem::path &file)
{
    const HANDLE f = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    ::CloseHandle(f);
    return false;
}

Handle OpenForReading(const std::filesystem::path &file)
{
    const HANDLE f = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return kNoHandle;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(f) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::CloseHandle(f);
        return kNoHandle;
    }
    return handle(f);
}

bool WriteAll(Handle file, const char *data, std::size_t size, std::string &error)
{
    DWORD code = 0;
    if (file != kNoHandle && appendAll(h(file), data, size, code))
        return true;
    error = reason(file == kNoHandle ? ERROR_INVALID_HANDLE : code);
    return false;
}

long ReadAt(Handle file, std::uint64_t offset, char *buf, std::size_t size)
{
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD n = 0;
    if (::ReadFile(h(file), buf, DWORD(std::min<std::size_t>(size, 1u << 30)), &n, &at))
        return long(n);
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::uint64_t FileSize(Handle file)
{
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(h(file), &size) ? std::uint64_t(size.QuadPart) : 0;
}

bool FreeRange(Handle file, std::uint64_t offset, std::uint64_t length)
{
    DWORD n = 0;
    FILE_SET_SPARSE_BUFFER sparse{TRUE};
    if (!::DeviceIoControl(h(file), FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &n, nullptr))
        return false;
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = LONGLONG(offset);
    zero.BeyondFinalZero.QuadPart = LONGLONG(offset + length);
    return ::DeviceIoControl(h(file), FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &n, nullptr);
}

Space SpaceOf(Handle file)
{
    Space s;
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h(file), path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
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

void CloseHandle(Handle file)
{
    if (file != kNoHandle && file != 0)
        ::CloseHandle(h(file));
}

} // namespace console_process
