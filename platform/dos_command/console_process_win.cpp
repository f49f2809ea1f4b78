// Starting and watching the console child on Windows: CreateProcessW with a
// new, hidden console; stdout and stderr into one named pipe that is read with
// overlapped I/O (so a wait can also watch the end of the child and the waker),
// stdin an anonymous pipe kept open. The keeper is quintrel-keeper.exe from the
// program's own folder (keeper/). Handles are the system's HANDLEs, except the
// output's, which points at its OutputPipe.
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
#include <utility>

#include "platform/dos_command/command_line.h"
#include "platform/dos_command/console_log_category.h"
#include "platform/dos_command/dos_command_texts.h"
#include "platform/system/windows_text.h"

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
        if (::ReadFile(pipe, buffer.data(), DWORD(buffer.size()), nullptr, &ov) || ::GetLastError() == ERROR_IO_PENDING)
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

void closeAndForget(Handle &handle)
{
    if (handle != kNoHandle && handle != 0)
        ::CloseHandle(h(handle));
    handle = kNoHandle;
}

// The children's process handles by id, for reap (also of runs long forgotten).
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

// Takes the process handle kept for `pid` out of the list; nullptr when there is none.
HANDLE takeProcess(int pid)
{
    std::lock_guard lock(processes().mutex);
    auto &byId = processes().byId;
    const auto it = byId.find(pid);
    if (it == byId.end())
        return nullptr;
    const HANDLE process = it->second;
    byId.erase(it);
    return process;
}

// Text from the shared code: UTF-8, or else the ANSI code page (what an 8-bit
// file name encoding gives on Windows).
std::wstring wide(std::string_view s)
{
    if (std::optional<std::wstring> utf16 = windows_text::utf8ToUtf16(s))
        return *utf16;
    return windows_text::toUtf16(s, windows_text::kAnsi);
}

std::string utf8(std::wstring_view w) { return windows_text::fromUtf16(w, windows_text::kUtf8); }

// The system's words for an error, for the diagnostics.
std::string errorUtf8(DWORD error) { return utf8(windows_text::errorText(error)); }

// The system's words for an error, in the 8-bit code page the caller reads
// them in, with the full stop they end with.
std::string reason(DWORD error)
{
    return windows_text::fromUtf16(windows_text::errorText(error), windows_text::kAnsi) + ".";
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

// The child's pipes. Its output: a pipe of one instance, ours from the start,
// so that nobody else can connect to it. Its stdin: an anonymous pipe whose
// write end (`input`) stays here, not inherited. The child's ends are
// inherited; whatever has not been handed on is closed with this.
struct ChildPipes
{
    std::unique_ptr<OutputPipe> out = std::make_unique<OutputPipe>();
    HANDLE childOut = INVALID_HANDLE_VALUE;
    HANDLE childIn = nullptr;
    HANDLE input = nullptr;

    ChildPipes() = default;
    ChildPipes(const ChildPipes &) = delete;
    ChildPipes &operator=(const ChildPipes &) = delete;
    ~ChildPipes()
    {
        closeChildEnds();
        if (input)
            ::CloseHandle(input);
    }

    // False when one could not be made; GetLastError() tells why.
    bool make()
    {
        static std::atomic<unsigned> serial{0};
        const std::wstring name = L"\\\\.\\pipe\\quintrel-console-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++serial) + L"-" + std::to_wstring(::GetTickCount64());
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        out->ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        out->pipe = ::CreateNamedPipeW(name.c_str(),
                                       PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       kPipeBuffer, kPipeBuffer, 0, nullptr);
        if (out->pipe != INVALID_HANDLE_VALUE)
            childOut = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherited, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        return childOut != INVALID_HANDLE_VALUE && out->ov.hEvent && ::CreatePipe(&childIn, &input, &inherited, 0) &&
               ::SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    }

    void closeChildEnds()
    {
        if (childOut != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(childOut, INVALID_HANDLE_VALUE));
        if (childIn)
            ::CloseHandle(std::exchange(childIn, nullptr));
    }
};

// What CreateProcessW is given: the program (empty: the first name in the line) and the command line.
struct Launch
{
    std::wstring application;
    std::string line;
};

// The batch file with its full path, a bare name searched for as the system
// searches for a program (SearchPathW); empty when there is none.
std::wstring findBatchFile(const std::string &program)
{
    const std::wstring name = wide(command_line::batchFileName(program));
    std::wstring found(MAX_PATH, L'\0');
    DWORD n = ::SearchPathW(nullptr, name.c_str(), nullptr, DWORD(found.size()), found.data(), nullptr);
    if (n >= found.size()) {
        found.resize(n);
        n = ::SearchPathW(nullptr, name.c_str(), nullptr, DWORD(found.size()), found.data(), nullptr);
    }
    if (n == 0 || n >= found.size())
        return {};
    found.resize(n);
    const DWORD attributes = ::GetFileAttributesW(found.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::wstring() : found;
}

// Windows would give a batch file's line, quoted for the C runtime, to cmd.exe,
// which reads "&", "|" and quotes by rules of its own: the batch file gets
// cmd.exe's own form of the line instead, with cmd.exe from the system folder.
bool batchLaunch(const std::vector<std::string> &argv, Launch &launch, StartResult &result)
{
    const std::wstring script = findBatchFile(argv[0]);
    wchar_t system[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (script.empty() || n == 0 || n >= MAX_PATH) {
        result.error = reason(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<std::string> args = argv;
    args[0] = utf8(script);
    const command_line::BatchLine batch = command_line::joinForBatch(args);
    if (!batch.line) {
        // Told with its reason, not as a program that is missing.
        result.withReason = true;
        // A start's reason is read in the system's code page, as the system's own are.
        result.error = windows_text::fromUtf16(windows_text::toUtf16(batch.refusal), windows_text::kAnsi);
        return false;
    }
    launch.application = std::wstring(system, n) + L"\\cmd.exe";
    launch.line = *batch.line;
    return true;
}

// False, with the result's error set, when the command cannot be started at all.
bool prepareLaunch(const std::vector<std::string> &argv, Launch &launch, StartResult &result)
{
    if (!argv.empty() && command_line::isBatchFile(argv[0]))
        return batchLaunch(argv, launch, result);
    const auto line = command_line::join(argv);
    if (!line) {
        result.error = reason(ERROR_FILE_NOT_FOUND);
        return false;
    }
    launch.line = *line;
    return true;
}

// Starts the command line in a new console made without a visible window, its
// standard handles the child's ends of `pipes`; `error` says why it could not.
bool launchChild(const Launch &launch, const std::vector<std::string> &env, const ChildPipes &pipes,
                 PROCESS_INFORMATION &pi, DWORD &error)
{
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = pipes.childIn;
    startup.hStdOutput = pipes.childOut;
    startup.hStdError = pipes.childOut;
    const std::wstring block = environmentBlock(env);
    const bool started = createProcess(launch.application, wide(launch.line),
                                       CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, block.c_str(), startup,
                                       {pipes.childOut, pipes.childIn}, pi);
    error = ::GetLastError();
    return started;
}

// A copy of the child's process handle for reap, which may come long after the run.
void rememberForReap(const PROCESS_INFORMATION &pi)
{
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), pi.hProcess, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return;
    std::lock_guard lock(processes().mutex);
    processes().byId[int(pi.dwProcessId)] = copy;
}

// What the keeper inherits: copies of this program's process (its end is the
// keeper's cue), the hand-over event, the output pipe, the child's stdin and
// the run's log (none: the keeper drains into nothing). The copies are closed
// here with this; the event too, unless the keeper has taken it.
struct KeeperHandles
{
    HANDLE self = nullptr;
    HANDLE handOver = nullptr;
    HANDLE pipe = nullptr;
    HANDLE in = nullptr;
    HANDLE file = nullptr;
    bool complete = false;

    KeeperHandles(const OutputPipe &out, const Child &child, Handle log)
    {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        handOver = ::CreateEventW(&inherited, TRUE, FALSE, nullptr);
        self = inheritable(::GetCurrentProcess(), SYNCHRONIZE, 0);
        pipe = inheritable(out.pipe);
        in = inheritable(h(child.input));
        file = log != kNoHandle ? inheritable(h(log)) : nullptr;
        complete = handOver && self && pipe && in && (file || log == kNoHandle);
    }
    KeeperHandles(const KeeperHandles &) = delete;
    KeeperHandles &operator=(const KeeperHandles &) = delete;
    ~KeeperHandles()
    {
        for (HANDLE x : {self, pipe, in, file, handOver})
            if (x)
                ::CloseHandle(x);
    }
};

std::string handleText(HANDLE x) { return std::to_string(reinterpret_cast<ULONG_PTR>(x)); }

// Starts the keeper detached, with the handles in its command line (see keeper/).
bool startKeeper(const std::filesystem::path &keeper, const KeeperHandles &k, PROCESS_INFORMATION &pi)
{
    const auto line = command_line::join({utf8(keeper.wstring()), handleText(k.self), handleText(k.handOver),
                                          handleText(k.pipe), handleText(k.in), handleText(k.file)});
    if (!line)
        return false;
    std::vector<HANDLE> inherit = {k.self, k.handOver, k.pipe, k.in};
    if (k.file)
        inherit.push_back(k.file);
    STARTUPINFOW startup{};
    return createProcess(keeper.wstring(), wide(*line),
                         DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, startup, inherit,
                         pi);
}

} // namespace

StartResult start(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    StartResult result;
    Launch launch;
    if (!prepareLaunch(argv, launch, result))
        return result;
    ChildPipes pipes;
    if (!pipes.make()) {
        result.withReason = true;
        result.error = reason(::GetLastError());
        return result;
    }
    PROCESS_INFORMATION pi{};
    DWORD error = 0;
    const bool started = launchChild(launch, env, pipes, pi, error);
    pipes.closeChildEnds();
    if (!started) {
        result.error = reason(error);
        return result;
    }
    ::CloseHandle(pi.hThread);
    rememberForReap(pi);
    result.started = true;
    result.child.pid = int(pi.dwProcessId);
    result.child.output = reinterpret_cast<Handle>(pipes.out.release());
    result.child.input = handle(std::exchange(pipes.input, nullptr));
    result.child.exitWatch = handle(pi.hProcess);
    return result;
}

Waker::Waker()
{
    if (HANDLE e = ::CreateEventW(nullptr, TRUE, FALSE, nullptr))
        read_ = handle(e);
    else
        qCInfo(lcConsole, "The console worker has no waker: %s", errorUtf8(::GetLastError()).c_str());
}

Waker::~Waker() { closeAndForget(read_); }

void Waker::wake()
{
    if (read_ != kNoHandle)
        ::SetEvent(h(read_));
}

WaitResult waitFor(const Child &child, const Waker &waker, bool watchOutput, std::chrono::milliseconds timeout)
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

long readOutput(Handle fd, char *buf, std::size_t size, bool nonBlocking)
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

bool reap(int pid)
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

void attachKeeper(Child &child, Handle log)
{
    OutputPipe *out = pipeOf(child.output);
    if (!out || child.input == kNoHandle)
        return;
    const std::filesystem::path keeper = programFolder() / kKeeperName;
    if (::GetFileAttributesW(keeper.c_str()) == INVALID_FILE_ATTRIBUTES) {
        qCInfo(lcConsole, "The console child has no keeper: %s is missing", utf8(keeper.wstring()).c_str());
        return;
    }
    PROCESS_INFORMATION pi{};
    HANDLE handOver = nullptr;
    {
        KeeperHandles handles(*out, child, log);
        if (!handles.complete || !startKeeper(keeper, handles, pi)) {
            qCInfo(lcConsole, "The console child has no keeper, it cannot be started: %s",
                   errorUtf8(::GetLastError()).c_str());
            return;
        }
        handOver = std::exchange(handles.handOver, nullptr);
    }
    // No later child is to inherit the event.
    ::SetHandleInformation(handOver, HANDLE_FLAG_INHERIT, 0);
    ::CloseHandle(pi.hThread);
    child.lifeline = handle(handOver);
    child.keeper = int(pi.dwProcessId);
    std::lock_guard lock(processes().mutex);
    processes().byId[child.keeper] = pi.hProcess;
}

void handToDrain(Child &child, Handle log, std::string_view before)
{
    OutputPipe *out = pipeOf(child.output);
    if (!out) {
        closeChild(child);
        return;
    }
    // The drain of its own is a keeper let go at once.
    if (child.keeper <= 0)
        attachKeeper(child, log);
    // What was read here and not yet handed out goes first, after the partial line.
    out->cancel();
    std::string first(before);
    first.append(out->buffer.data() + out->offset, out->available());
    out->offset = out->got;
    if (log != kNoHandle && !first.empty()) {
        DWORD error = 0;
        if (!appendAll(h(log), first.data(), first.size(), error))
            qCInfo(lcConsole, "What was read of the console is missing from its log: %s", errorUtf8(error).c_str());
    }
    if (child.keeper > 0) {
        ::SetEvent(h(child.lifeline));
        // It lives on, detached; only our handle of it goes.
        if (HANDLE keeper = takeProcess(child.keeper))
            ::CloseHandle(keeper);
        child.keeper = -1;
    } else {
        // Without a keeper (its program missing) nothing can read on: the
        // child's writes fail once the pipe is closed here.
        qCInfo(lcConsole, "The console child is let go without a keeper: its further output is lost");
    }
    closeChild(child);
}

void closeChild(Child &child)
{
    if (child.keeper > 0) {
        if (HANDLE keeper = takeProcess(child.keeper)) {
            ::TerminateProcess(keeper, 0);
            ::WaitForSingleObject(keeper, 5000);
            ::CloseHandle(keeper);
        }
        child.keeper = -1;
    }
    closeAndForget(child.lifeline);
    delete pipeOf(child.output);
    child.output = kNoHandle;
    closeAndForget(child.input);
    closeAndForget(child.exitWatch);
}

Handle createNewFile(const std::filesystem::path &file)
{
    // CREATE_NEW fails on anything already there, a link included.
    const HANDLE f = ::CreateFileW(file.c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    return f == INVALID_HANDLE_VALUE ? kNoHandle : handle(f);
}

bool logInUse(const std::filesystem::path &file)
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

Handle openForReading(const std::filesystem::path &file)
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

bool writeAll(Handle file, const char *data, std::size_t size, std::string &error)
{
    DWORD code = 0;
    if (file != kNoHandle && appendAll(h(file), data, size, code))
        return true;
    error = reason(file == kNoHandle ? ERROR_INVALID_HANDLE : code);
    return false;
}

void closeHandle(Handle file)
{
    if (file != kNoHandle && file != 0)
        ::CloseHandle(h(file));
}

namespace backend {

std::vector<std::string> inheritedEnvironment()
{
    std::vector<std::string> env;
    if (wchar_t *block = ::GetEnvironmentStringsW()) {
        for (const wchar_t *e = block; *e; e += std::wcslen(e) + 1)
            env.push_back(utf8(e));
        ::FreeEnvironmentStringsW(block);
    }
    return env;
}

bool sameVariable(std::string_view a, std::string_view b) { return sameName(wide(a), wide(b)); }

// %LOCALAPPDATA%: this account's own, not roaming to other machines.
std::filesystem::path stateBase()
{
    wchar_t local[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (n && n < MAX_PATH && std::filesystem::path(std::wstring(local, n)).is_absolute())
        return std::wstring(local, n);
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)))
        return local;
    return {};
}

std::string missingStateBase() { return dos_command_texts::kNoLocalAppData; }

std::filesystem::path fileName(const std::string &name) { return wide(name); }

std::string pathText(const std::filesystem::path &path) { return utf8(path.wstring()); }

NewLog createLogFile(const std::filesystem::path &path)
{
    NewLog made;
    // Writers other than this open file (shared with the keeper) are kept
    // out, which is also how logInUse tells that the run still writes.
    const HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        made.taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        // The reason in the ANSI code page, as everywhere, then UTF-8 like the path beside it.
        made.error = utf8(windows_text::toUtf16(reason(error), windows_text::kAnsi));
        return made;
    }
    made.file = handle(f);
    return made;
}

} // namespace backend

} // namespace console_process
