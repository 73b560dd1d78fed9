/*
 * Moves a file or folder to a new name, trying weaker methods in turn while refusing a name
 * already taken. The system calls come in as a table of functions returning 0 or a positive error
 * number, so the same sequence serves files, folders and substituted calls. Only an error saying
 * the exclusive rename is unsupported leads on to the link, and then to the reservation. The
 * free-name search repeats that sequence under new numbers while the answer is EEXIST.
 */
#include "engine/copy/no_overwrite_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"

namespace ardentwick::NoOverwriteRename {

namespace {
// The exclusive rename is missing on this file system (FUSE, NFS, old kernels).
bool noExclusiveRename(std::int32_t status) {
  return status == EINVAL || status == ENOTSUP || status == EOPNOTSUPP || status == ENOSYS;
}
}  // namespace

Calls Calls::system() { return over(systemFileCalls()); }

Calls Calls::over(FileCalls& calls) {
  return Calls{
      [&calls](const std::string& from, const std::string& to) {
        // FileCalls reports errors as negative numbers, so -EEXIST becomes EEXIST here and 0 stays
        // 0.
        return -calls.renameNoReplace(from, to);
      },
      [&calls](const std::string& from, const std::string& to) { return -calls.link(from, to); },
      [&calls](const std::string& path) {
        int fd = calls.open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return -fd;
        calls.close(fd);
        return 0;
      },
      [&calls](const std::string& from, const std::string& to) { return -calls.rename(from, to); },
      [&calls](const std::string& path) { return -calls.unlink(path); },
  };
}

Calls Calls::forFolders(FileCalls& calls) {
  Calls folders = over(calls);
  // EPERM is neither 0 nor EEXIST, so `move` goes on to createExclusive.
  folders.link = [](const std::string&, const std::string&) -> std::int32_t { return EPERM; };
  folders.createExclusive = [&calls](const std::string& path) -> std::int32_t {
    struct stat status {};
    int result = calls.lstat(path, &status);
    if (result == 0) return EEXIST;
    return result == -ENOENT ? 0 : -result;
  };
  // createExclusive made nothing for a folder, so a failed rename leaves no placeholder to remove.
  folders.unlink = [](const std::string&) -> std::int32_t { return 0; };
  return folders;
}

std::int32_t moveItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat status {};
  // lstat makes a link to a folder move as a link, with the file calls.
  bool folder = ::lstat(from.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  return move(from.string(), to.string(), folder ? Calls::forFolders() : Calls::system());
}

std::int32_t move(const std::string& from, const std::string& to, const Calls& calls) {
  std::int32_t status = calls.renamex(from, to);
  if (!noExclusiveRename(status)) return status;

  status = calls.link(from, to);
  if (status == EEXIST) return EEXIST;
  if (status == 0) return calls.unlink(from);

  // No hard links either (FAT and exFAT through FUSE): reserve the name, then rename onto the
  // reservation, which replaces nothing but the empty file just made.
  status = calls.createExclusive(to);
  if (status != 0) return status;
  status = calls.rename(from, to);
  if (status == 0) return 0;
  // Without this the empty reservation would stay and keep the name taken.
  calls.unlink(to);
  return status;
}

std::filesystem::path moveToFreeName(const std::filesystem::path& from,
                                     const std::filesystem::path& to, const Calls& calls) {
  for (int number = 1;; ++number) {
    // Tries `to` itself first, then numbers from 2.
    std::filesystem::path candidate = number == 1 ? to : files::numberedName(to, number);
    std::int32_t status = move(from.string(), candidate.string(), calls);
    if (status == 0) return candidate;
    if (status != EEXIST) throw PosixError("rename", candidate, status);
  }
}

}  // namespace ardentwick::NoOverwriteRename
