// Private folders and files over POSIX: every check is made on the object
// itself (lstat, or an O_NOFOLLOW descriptor), so a link is never followed and
// never has its target's rights changed.
#include "platform/system/private_folder.h"

#include "platform/system/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace private_folder {

namespace {

std::string quoted(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

Result refused(const std::filesystem::path &p, const std::string &why)
{
    return {false, "O caminho " + quoted(p) + " " + why};
}

Result failed(const std::filesystem::path &p, const char *what, int error)
{
    return {false, std::string("Não é possível ") + what + " " + quoted(p) + ": " + std::strerror(error) + "."};
}

// The checks shared by folders and files, on what lstat saw.
Result checkOwnership(const std::filesystem::path &p, const struct stat &st)
{
    if (st.st_uid != ::geteuid())
        return refused(p, "pertence a outra conta (uid " + std::to_string(st.st_uid) + "); ele não é usado.");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char rights[8];
        std::snprintf(rights, sizeof rights, "%04o", unsigned(st.st_mode & 07777));
        return refused(p, std::string("pode ser alterado por outras contas (direitos ") + rights +
                              "); ele não é usado. Retire os direitos de escrita do grupo e dos outros.");
    }
    return {true, {}};
}

// Takes group's and others' rights from an object we own, through a
// descriptor of the object itself (O_NONBLOCK: a FIFO swapped in never blocks).
void narrow(const std::filesystem::path &p, int openFlags)
{
    const UniqueFd fd(::open(p.c_str(), openFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return;
    struct stat st = {};
    if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::fchmod(fd.get(), st.st_mode & 07700);
}

} // namespace

std::filesystem::path homeDirectory()
{
    if (const char *h = std::getenv("HOME"); h && h[0] == '/')
        return h;
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

Result ensureFolder(const std::filesystem::path &folder)
{
    if (folder.empty() || !folder.is_absolute())
        return {false, "Nenhuma pasta para os arquivos desta conta foi encontrada (sem pasta pessoal)."};
    struct stat st = {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failed(folder, "examinar", errno);
        if (folder.has_parent_path() && folder.parent_path() != folder) {
            // Parents that are missing are made private too; existing parents are
            // left as they are (the home folder, /tmp for a test, ...).
            struct stat pst = {};
            if (::lstat(folder.parent_path().c_str(), &pst) != 0) {
                if (Result r = ensureFolder(folder.parent_path()); !r.ok)
                    return r;
            }
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return failed(folder, "criar a pasta", errno);
        if (::lstat(folder.c_str(), &st) != 0)
            return failed(folder, "examinar", errno);
    }
    if (S_ISLNK(st.st_mode))
        return refused(folder, "é um link simbólico; ele não é usado.");
    if (!S_ISDIR(st.st_mode))
        return refused(folder, "não é uma pasta; ele não é usado.");
    if (Result r = checkOwnership(folder, st); !r.ok)
        return r;
    if (st.st_mode & 077)
        narrow(folder, O_RDONLY | O_DIRECTORY);
    return {true, {}};
}

Result checkFile(const std::filesystem::path &file)
{
    struct stat st = {};
    if (::lstat(file.c_str(), &st) != 0)
        return errno == ENOENT ? Result{true, {}} : failed(file, "examinar", errno);
    if (S_ISLNK(st.st_mode))
        return refused(file, "é um link simbólico; ele não é usado.");
    if (!S_ISREG(st.st_mode))
        return refused(file, "não é um arquivo comum; ele não é usado.");
    if (Result r = checkOwnership(file, st); !r.ok)
        return r;
    if (st.st_mode & 077)
        narrow(file, O_RDONLY);
    return {true, {}};
}

int createNew(const std::filesystem::path &file)
{
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace private_folder
