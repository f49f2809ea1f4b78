// Private folders and files on Windows. The folders this program uses lie in the
// account's own profile (%LOCALAPPDATA%), whose inherited rights already keep
// other accounts out, so what is checked here is what could send a write
// elsewhere: a link or junction (reparse point) in place of the folder or file,
// or something that is not a folder or file at all.
#include "platform/system/private_folder.h"

#include "platform/system/windows_text.h"

#include <windows.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace private_folder {

namespace {

std::string quoted(const std::filesystem::path &p) { return "'" + windows_text::fromUtf16(p.wstring()) + "'"; }

Result refused(const std::filesystem::path &p, const std::string &why)
{
    return {false, "O caminho " + quoted(p) + " " + why};
}

Result failed(const std::filesystem::path &p, const char *what, DWORD error)
{
    return {false, std::string("Não é possível ") + what + " " + quoted(p) + ": " +
                       windows_text::fromUtf16(windows_text::errorText(error)) + "."};
}

// The object's own attributes: a reparse point is looked at, never followed.
DWORD attributes(const std::filesystem::path &p, DWORD &error)
{
    const DWORD a = ::GetFileAttributesW(p.c_str());
    error = a == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
    return a;
}

bool absent(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::wstring environment(const wchar_t *name)
{
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, DWORD(std::size(buf)));
    return n && n < std::size(buf) ? std::wstring(buf, n) : std::wstring();
}

} // namespace

std::filesystem::path homeDirectory()
{
    if (const std::filesystem::path p = environment(L"USERPROFILE"); p.is_absolute())
        return p;
    wchar_t profile[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile)))
        if (const std::filesystem::path p = profile; p.is_absolute())
            return p;
    return {};
}

Result ensureFolder(const std::filesystem::path &folder)
{
    if (folder.empty() || !folder.is_absolute())
        return {false, "Nenhuma pasta para os arquivos desta conta foi encontrada (sem pasta de perfil)."};
    DWORD error = 0;
    DWORD a = attributes(folder, error);
    if (a == INVALID_FILE_ATTRIBUTES) {
        if (!absent(error))
            return failed(folder, "examinar", error);
        // Missing parents are made too; the new folders inherit the profile's rights.
        if (const auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
            DWORD parentError = 0;
            if (attributes(parent, parentError) == INVALID_FILE_ATTRIBUTES)
                if (Result r = ensureFolder(parent); !r.ok)
                    return r;
        }
        if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return failed(folder, "criar a pasta", ::GetLastError());
        a = attributes(folder, error);
        if (a == INVALID_FILE_ATTRIBUTES)
            return failed(folder, "examinar", error);
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return refused(folder, "é um link ou uma junção; ele não é usado.");
    if (!(a & FILE_ATTRIBUTE_DIRECTORY))
        return refused(folder, "não é uma pasta; ele não é usado.");
    return {true, {}};
}

Result checkFile(const std::filesystem::path &file)
{
    DWORD error = 0;
    const DWORD a = attributes(file, error);
    if (a == INVALID_FILE_ATTRIBUTES)
        return absent(error) ? Result{true, {}} : failed(file, "examinar", error);
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return refused(file, "é um link; ele não é usado.");
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return refused(file, "não é um arquivo comum; ele não é usado.");
    return {true, {}};
}

int createNew(const std::filesystem::path &file)
{
    // _O_EXCL opens with CREATE_NEW, which fails on anything already there, a dangling link included.
    return ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

} // namespace private_folder
