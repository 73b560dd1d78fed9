#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/file_calls.h"

namespace ardentwick {

// Owns one file descriptor and closes it through the seam that opened it.
class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(int fd, FileCalls& calls) : m_fd(fd), m_calls(&calls) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return m_fd; }
  explicit operator bool() const noexcept { return m_fd >= 0; }
  // Closes now and returns the negated errno of close, or 0.
  int close();

 private:
  int m_fd = -1;
  FileCalls* m_calls = nullptr;
};

namespace files {

// Writes every byte, throwing PosixError (with `path` for the message) on failure.
void writeAll(int fd, std::string_view data, const std::filesystem::path& path,
              FileCalls& calls = systemFileCalls());

// Creates a new file that must not exist yet, writes it whole and fsyncs it.
// EEXIST and every other failure is thrown as PosixError; a partial file is removed.
void createExclusive(const std::filesystem::path& path, std::string_view data,
                     FileCalls& calls = systemFileCalls());

// Whether `fd` is a descriptor of this process's own for the very regular file that `opened`
// (a seam's fstat of it) describes. A seam that keeps its files elsewhere (in memory, for the
// fuzzers) hands out numbers that are no descriptor of this process, or another file's: only a
// real one may be passed to another process.
bool isSystemDescriptorOf(int fd, const struct stat& opened);

// The name `path` would take as its n-th numbered alternative: "x.pdf" → "x (n).pdf".
std::filesystem::path numberedName(const std::filesystem::path& path, int number);

// Replaces a file whole: a hidden temporary file in the same folder, fsync, rename over the
// target, fsync of the folder. For files meant to be replaced (records, settings, markers).
void replaceAtomically(const std::filesystem::path& path, std::string_view data,
                       FileCalls& calls = systemFileCalls());

// The same for a file written in pieces as it is made, never held whole: the pieces go to a
// hidden temporary file in the target's folder, and commit() fsyncs it, renames it over the
// target and fsyncs the folder. Until commit() has renamed it, the target stays as it was: a
// replacement dropped uncommitted, or whose write, fsync, close or rename failed, removes its
// temporary file. Every failure is thrown as PosixError.
class FileReplacement {
 public:
  // Creates the temporary file.
  explicit FileReplacement(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());
  // The same with `tag` in the temporary file's name, before its random part:
  // "." + name + "." + tag + "-" + random + ".tmp". Tells its writer to a later sweep.
  FileReplacement(const std::filesystem::path& path, std::string_view tag,
                  FileCalls& calls = systemFileCalls());
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  void write(std::string_view data);
  void commit();
  // Removes the temporary file; the target stays as it was. Nothing once committed.
  void abandon() noexcept;

 private:
  std::filesystem::path m_path;
  std::filesystem::path m_temporary;
  FileCalls& m_calls;
  UniqueFd m_file;
  bool m_pending = true;  // the temporary file is still there
};

// True for the errors by which a file system says it cannot fsync folders.
bool folderSyncUnsupported(int error);

// fsyncs a folder; a file system that cannot sync folders is not an error. Throws
// PosixError for any other failure.
void syncFolder(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());

// Reads up to `count` bytes at `offset` into `buffer`, fewer only where the file ends: the
// count read. Nothing when a read fails or the offset lies beyond what a file can hold.
std::optional<size_t> preadFully(int fd, void* buffer, size_t count, std::uint64_t offset,
                                 FileCalls& calls = systemFileCalls());

// Opens a file for reading that must be a regular file: without blocking, so that a FIFO or a
// device with the file's name can never hang the reader, and checked with fstat before a
// byte is read. Throws PosixError: the open's own error, EISDIR for a folder, EINVAL for any
// other kind of file.
UniqueFd openRegular(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());

// The first bytes of a regular file, opened as openRegular does.
struct FileHead {
  std::string bytes;   // at most the limit asked for
  bool whole = false;  // the file ends within the limit
};

// Nothing when the file cannot be opened or read, or is not a regular file.
std::optional<FileHead> readHead(const std::filesystem::path& path, size_t limit,
                                 FileCalls& calls = systemFileCalls());

// Reads a whole regular file, opened as openRegular does; throws PosixError, or Error when it
// holds more than maxBytes.
std::string readFile(const std::filesystem::path& path, size_t maxBytes = 256 * 1024 * 1024,
                     FileCalls& calls = systemFileCalls());

// The names in a folder but "." and "..", in the order the file system lists them. Throws
// PosixError naming `folder` ("opendir", "readdir").
std::vector<std::string> listFolder(const std::filesystem::path& folder);

// The same for a folder already open at `fd` (opened below a root without following links, say).
// The descriptor stays the caller's, open and at its place, for the *at calls on the names;
// `folder` names it in errors.
std::vector<std::string> listFolder(int fd, const std::filesystem::path& folder);

// Never throwing: a folder that cannot be opened lists nothing, and a read that fails ends the
// list with the names read before it.
std::vector<std::string> listFolderQuietly(const std::filesystem::path& folder);
std::vector<std::string> listFolderQuietly(int fd);

// Whether something is at a path. "NoFollow" looks at a link itself (lstat), "Following" at
// what it leads to (stat). Without "OrThrow" any failure to look reads as nothing there; with
// it only ENOENT and ENOTDIR do, and every other failure is thrown as PosixError.
bool existsNoFollow(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());
bool existsNoFollowOrThrow(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());
bool existsFollowing(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());

// Whether a path is a folder, named the same way: a link to a folder is one only "Following".
bool isFolderNoFollow(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());
bool isFolderFollowing(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());
bool isFolderFollowingOrThrow(const std::filesystem::path& path,
                              FileCalls& calls = systemFileCalls());

// Below a project root nothing is reached through a link: these walk from `root` one
// component at a time with O_NOFOLLOW and O_DIRECTORY, so a link or a file where a folder is
// expected stops them (ENOTDIR; ELOOP for a link as the last component of openBelow). The root
// itself may be reached through links, and is never created. `path` must lie at or below `root`
// (EINVAL otherwise).

// Opens `path` with `flags` (O_NOFOLLOW added below the root). Returns the descriptor, or the
// negated errno like the seam's calls.
int openBelow(const std::filesystem::path& root, const std::filesystem::path& path, int flags,
              FileCalls& calls = systemFileCalls());

// Makes `folder` and the missing folders between it and `root`, syncing the parent of each new
// one; existing folders are fine. Throws PosixError (ENOENT when the root is gone).
void makeFoldersBelow(const std::filesystem::path& root, const std::filesystem::path& folder,
                      FileCalls& calls = systemFileCalls());

}  // namespace files
}  // namespace ardentwick
