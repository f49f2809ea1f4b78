// Folders and files that only this account controls: where the settings, the
// sealing key and the console logs live. A folder or file that another account
// could change is refused, never repaired, so that nobody else can choose what
// this program reads, runs or writes into.
#pragma once

#include <filesystem>
#include <string>

namespace private_folder {

// This account's home: $HOME when it is an absolute path, else the password
// database's entry for this account; empty when there is neither.
std::filesystem::path homeDirectory();

struct Result
{
    bool ok = false;
    std::string error; // when not ok: a sentence that names the path and what is wrong
};

// Makes sure `folder` is a private folder of this account, creating it and its
// missing parents (the new ones with rights 0700). Refused: a link, something
// that is not a folder, a folder of another account, or one that group or
// others may write. A folder of ours that group or others may only read or
// enter loses those rights (through the folder itself, never through a link).
Result ensureFolder(const std::filesystem::path &folder);

// Checks a file inside such a folder before it is read or replaced: a regular
// file (not a link) of this account that group and others may not write. A
// missing file is fine. A file of ours that group or others may read loses
// those rights.
Result checkFile(const std::filesystem::path &file);

// Creates `file` for writing, failing when anything (also a link) is already
// there, with rights 0600. Returns the open descriptor (close-on-exec), or -1
// with errno set.
int createNew(const std::filesystem::path &file);

} // namespace private_folder
