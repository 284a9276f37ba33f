#pragma once
// The per-user private folder for log and temporary files: "nubilo-<uid>" below
// the system temporary folder (TMPDIR or /tmp), mode 0700, owned by the user.
// Files in it are created exclusively with mode 0600 and never through a symlink,
// so no other user can read them or plant a file or link for us to write through.

#include <string>
#include <system_error>

#include <boost/filesystem/path.hpp>

namespace Vaelstor {

// Creates the folder when missing and returns its path. Refuses (returns an empty
// path and sets ec) a folder that is a symlink, not a folder, or owned by someone
// else; a folder of ours with wider permissions is narrowed to 0700. Any thread.
boost::filesystem::path privateTempDir(std::error_code &ec);
// The same; throws std::system_error on refusal.
boost::filesystem::path privateTempDir();

// Creates the file name (one path component: no "/", NUL, "", "." or "..") inside
// dir exclusively with mode 0600, never following a symlink, and returns its
// descriptor open for reading and writing (close-on-exec), or -1 with ec set
// (an existing file of that name is never opened). dir is normally
// privateTempDir() or a folder made with createPrivateSubDir.
int createPrivateFile(const boost::filesystem::path &dir, const std::string &name, std::error_code &ec);
// The same with a fresh unique name prefix + random hex + suffix; path receives the
// full path of the new file.
int createUniquePrivateFile(const boost::filesystem::path &dir, const std::string &prefix, const std::string &suffix,
                            boost::filesystem::path &path, std::error_code &ec);
// Creates (or accepts an existing one of ours) the folder name (one path component)
// inside dir with mode 0700, refusing a symlink or a folder of someone else; returns
// its path, or an empty path with ec set.
boost::filesystem::path createPrivateSubDir(const boost::filesystem::path &dir, const std::string &name,
                                            std::error_code &ec);

} // namespace Vaelstor
