/*
 * Gathers the engine's file helpers: an owning descriptor, whole-file reads and writes,
 * replacement of a file in one step, folder walks that refuse symbolic links below a root, folder
 * listings and questions about what a path names. Most work goes through a FileCalls passed in by
 * the caller, whose negated errno is turned into a PosixError, an empty result or a plain false,
 * depending on the helper. Folder streams use the system directly. A replacement is written to a
 * temporary file beside its target and has to be committed; otherwise its destructor removes the
 * temporary.
 */
#include "engine/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(other.m_fd), m_calls(other.m_calls) {
  other.m_fd = -1;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far and drops the result. Without the self-check above,
    // assigning an object to itself would close the descriptor it is meant to keep.
    close();
    m_fd = other.m_fd;
    m_calls = other.m_calls;
    other.m_fd = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

// Forgets the descriptor even when closing fails, so a second call returns 0 and does nothing.
// Code that cares about a close error has to call this itself, because the destructor ignores the
// result.
int UniqueFd::close() {
  if (m_fd < 0) return 0;
  int result = m_calls->close(m_fd);
  m_fd = -1;
  return result;
}

namespace files {

// Asks the kernel directly instead of a FileCalls, so a number that is no real descriptor, or that
// belongs to another file, gives false. Device and inode together identify the file.
bool isSystemDescriptorOf(int fd, const struct stat& opened) {
  struct stat real {};
  return ::fstat(fd, &real) == 0 && real.st_dev == opened.st_dev && real.st_ino == opened.st_ino &&
         S_ISREG(real.st_mode);
}

namespace {
// The counter is shared by all threads and keeps names within the process apart; the random part
// does so between processes. Callers still open with O_EXCL, so a clash is noticed.
std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(generator() % 1000000000ULL) + "-" + std::to_string(counter++);
}
}  // namespace

// A write may take fewer bytes than asked, so it is repeated from where the last one stopped.
// Empty data makes no call.
void writeAll(int fd, std::string_view data, const fs::path& path, FileCalls& calls) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t written = calls.write(fd, data.data() + done, data.size() - done);
    if (written < 0) throw PosixError("write", path, static_cast<int>(-written));
    // No progress and no error would repeat forever, so it is reported as EIO.
    if (written == 0) throw PosixError("write", path, EIO);
    done += static_cast<size_t>(written);
  }
}

// Fails with EEXIST if the name is taken, even by a dangling link. That throw comes before the try
// block, so the cleanup never deletes a file that was already there. The new name lasts only once
// the caller also syncs the parent folder.
void createExclusive(const fs::path& path, std::string_view data, FileCalls& calls) {
  int fd = calls.open(path.string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw PosixError("open", path, -fd);
  UniqueFd file(fd, calls);
  try {
    writeAll(fd, data, path, calls);
    if (int result = calls.fsync(fd); result < 0) throw PosixError("fsync", path, -result);
    if (int result = file.close(); result < 0) throw PosixError("close", path, -result);
  } catch (...) {
    // Does nothing if the close above was what failed, since the descriptor is already forgotten.
    file.close();
    calls.unlink(path.string());
    throw;
  }
}

// Only the last extension is kept apart: "a.tar.gz" with 2 becomes "a.tar (2).gz", and ".profile",
// which has none, becomes ".profile (2)".
fs::path numberedName(const fs::path& path, int number) {
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  return path.parent_path() / (stem + " (" + std::to_string(number) + ")" + extension);
}

// Takes a positive errno. These codes say that the file system cannot sync a folder at all, unlike
// EIO, which says that a sync was tried and failed.
bool folderSyncUnsupported(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

void syncFolder(const fs::path& path, FileCalls& calls) {
  int result = calls.fsyncFolder(path.string());
  if (result < 0 && !folderSyncUnsupported(-result)) {
    throw PosixError("fsync", path, -result);
  }
}

FileReplacement::FileReplacement(const fs::path& path, FileCalls& calls)
    : FileReplacement(path, std::string_view(), calls) {}

// Puts the temporary in the target's own folder, because rename cannot cross file systems. For
// "a.json" with tag "x" the name looks like ".a.json.x-123-0.tmp"; without a tag the "x-" is left
// out.
FileReplacement::FileReplacement(const fs::path& path, std::string_view tag, FileCalls& calls)
    : m_path(path), m_calls(calls) {
  const fs::path folder = path.parent_path();
  const std::string prefix =
      "." + path.filename().string() + "." + (tag.empty() ? "" : std::string(tag) + "-");
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    m_temporary = folder / (prefix + randomSuffix() + ".tmp");
    fd = calls.open(m_temporary.string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0644);
    // Only a name clash is worth another attempt; other errors would repeat.
    if (fd < 0 && -fd != EEXIST) throw PosixError("open", m_temporary, -fd);
  }
  if (fd < 0) throw PosixError("open", m_temporary, EEXIST);
  m_file = UniqueFd(fd, calls);
}

FileReplacement::~FileReplacement() { abandon(); }

// Clears m_pending first, so later calls and the destructor do nothing. Failures are ignored, as
// this runs during cleanup.
void FileReplacement::abandon() noexcept {
  if (!m_pending) return;
  m_pending = false;
  m_file.close();
  m_calls.unlink(m_temporary.string());
}

// A failed write gives up the whole replacement: the temporary is removed, the target stays as it
// was, and further writes or a commit throw EBADF.
void FileReplacement::write(std::string_view data) {
  if (!m_pending) throw PosixError("write", m_temporary, EBADF);
  try {
    writeAll(m_file.get(), data, m_temporary, m_calls);
  } catch (...) {
    abandon();
    throw;
  }
}

// The order matters. The data is synced before the rename, or a crash could leave the target name
// pointing at an empty or partial file; the folder is synced last so that the rename itself lasts.
void FileReplacement::commit() {
  if (!m_pending) throw PosixError("rename", m_path, EBADF);
  try {
    if (int result = m_calls.fsync(m_file.get()); result < 0) {
      throw PosixError("fsync", m_temporary, -result);
    }
    if (int result = m_file.close(); result < 0) throw PosixError("close", m_temporary, -result);
    if (int result = m_calls.rename(m_temporary.string(), m_path.string()); result < 0) {
      throw PosixError("rename", m_path, -result);
    }
  } catch (...) {
    abandon();
    throw;
  }
  // From here the target holds the new content. If the folder sync below throws, the replacement
  // has still happened and there is no temporary left to remove.
  m_pending = false;
  const fs::path folder = m_path.parent_path();
  syncFolder(folder.empty() ? fs::path(".") : folder, m_calls);
}

void replaceAtomically(const fs::path& path, std::string_view data, FileCalls& calls) {
  FileReplacement replacement(path, calls);
  replacement.write(data);
  replacement.commit();
}

// Returns fewer than count bytes only at the end of the file. An error gives nothing, even if some
// bytes were already read into the buffer.
std::optional<size_t> preadFully(int fd, void* buffer, size_t count, std::uint64_t offset,
                                 FileCalls& calls) {
  constexpr auto kLastOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // Written as a subtraction because offset + done could exceed what off_t can hold and turn
    // negative in the cast.
    if (offset > kLastOffset - done) return std::nullopt;
    ssize_t got = calls.pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

UniqueFd openRegular(const fs::path& path, FileCalls& calls) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its type could be
  // checked. Regular files read the same either way.
  int opened = calls.open(path.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) throw PosixError("open", path, -opened);
  UniqueFd fd(opened, calls);
  struct stat info {};
  // Checks the open descriptor rather than the path, so the type tested belongs to the very file
  // that will be read.
  if (int result = calls.fstat(fd.get(), &info); result < 0) {
    throw PosixError("fstat", path, -result);
  }
  if (S_ISDIR(info.st_mode)) throw PosixError("open", path, EISDIR);
  if (!S_ISREG(info.st_mode)) throw PosixError("open", path, EINVAL);
  return fd;
}

namespace {

// Reads up to `limit` bytes and one more, so the caller learns whether the file ends within
// the limit. The buffer starts at the file's size, so a large file is not copied as it grows.
std::string readUpTo(const UniqueFd& fd, const fs::path& path, size_t limit, FileCalls& calls) {
  struct stat info {};
  size_t expected = 0;
  if (calls.fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    expected = static_cast<size_t>(info.st_size);
  }
  // The extra byte is left out for the largest limit, where adding 1 would wrap to 0 and read
  // nothing.
  const size_t wanted = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  // For a 100,000-byte file and a limit of 1,000,000 the buffer gets 100,001 bytes: the first read
  // can fill all but one, and the next sees the end without growing it. The 64 KiB floor covers
  // files that report size 0 yet have content.
  std::string bytes(std::min(wanted, std::max<size_t>(expected + 1, 64 * 1024)), '\0');
  size_t done = 0;
  while (done < wanted) {
    if (done == bytes.size()) bytes.resize(std::min(wanted, bytes.size() * 2));
    ssize_t got = calls.read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) throw PosixError("read", path, static_cast<int>(-got));
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

std::optional<FileHead> readHead(const fs::path& path, size_t limit, FileCalls& calls) {
  try {
    std::string bytes = readUpTo(openRegular(path, calls), path, limit, calls);
    FileHead head;
    // With limit 4, a 4-byte file is whole, while a longer one yields 5 bytes and is cut back to
    // 4.
    head.whole = bytes.size() <= limit;
    if (!head.whole) bytes.resize(limit);
    head.bytes = std::move(bytes);
    return head;
  } catch (const PosixError&) {
    return std::nullopt;
  }
}

std::string readFile(const fs::path& path, size_t maxBytes, FileCalls& calls) {
  const Error tooLarge("The file " + path.string() + " is larger than expected.");
  UniqueFd fd = openRegular(path, calls);
  struct stat info {};
  // A file known to be too large is refused before a byte of it is read.
  if (calls.fstat(fd.get(), &info) == 0 && info.st_size > 0 &&
      static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    throw tooLarge;
  }
  std::string data = readUpTo(fd, path, maxBytes, calls);
  // Checked again because the file may have grown since fstat, or reported no size at all.
  if (data.size() > maxBytes) throw tooLarge;
  return data;
}

namespace {

// The components of `path` below `root`; nothing when it does not lie at or below it.
std::optional<std::vector<std::string>> componentsBelow(const fs::path& root,
                                                        const fs::path& path) {
  std::vector<std::string> rootParts = paths::components(paths::standardize(root));
  std::vector<std::string> pathParts = paths::components(paths::standardize(path));
  // Compares whole components, not characters, so /a/bc does not count as below /a/b.
  if (rootParts.size() > pathParts.size() ||
      !std::equal(rootParts.begin(), rootParts.end(), pathParts.begin())) {
    return std::nullopt;
  }
  return std::vector<std::string>(pathParts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()),
                                  pathParts.end());
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// Opens one component at a time, each relative to the folder before it, so a symbolic link below
// the root makes the open fail instead of leading elsewhere. For root /a and path /a/b/c it opens
// /a, then b, then c. The root itself may be a link.
int openBelow(const fs::path& root, const fs::path& path, int flags, FileCalls& calls) {
  std::optional<std::vector<std::string>> below = componentsBelow(root, path);
  if (!below) return -EINVAL;
  if (below->empty()) return calls.open(root.string(), flags);
  int opened = calls.open(root.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return opened;
  UniqueFd folder(opened, calls);
  for (size_t index = 0; index + 1 < below->size(); ++index) {
    opened = calls.openat(folder.get(), (*below)[index], kFolderFlags);
    if (opened < 0) return opened;
    folder = UniqueFd(opened, calls);
  }
  return calls.openat(folder.get(), below->back(), flags | O_NOFOLLOW);
}

// Creates what is missing on the way down, using the same link-refusing steps as openBelow.
// Folders that already exist are accepted, so it can be repeated.
void makeFoldersBelow(const fs::path& root, const fs::path& folder, FileCalls& calls) {
  std::optional<std::vector<std::string>> below = componentsBelow(root, folder);
  if (!below) throw PosixError("mkdir", folder, EINVAL);
  int opened = calls.open(root.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) throw PosixError("open", root, -opened);
  UniqueFd current(opened, calls);
  fs::path reached = root;
  for (const std::string& name : *below) {
    reached /= name;
    int made = calls.mkdirat(current.get(), name, 0755);
    if (made < 0 && made != -EEXIST) throw PosixError("mkdir", reached, -made);
    // EEXIST does not say what exists: this open fails if the name is a file or a link rather than
    // a folder.
    opened = calls.openat(current.get(), name, kFolderFlags);
    if (opened < 0) throw PosixError("open", reached, -opened);
    if (made == 0) {
      // The new name lives in its parent: it lasts once the parent is synced.
      int synced = calls.fsync(current.get());
      if (synced < 0 && !folderSyncUnsupported(-synced)) {
        throw PosixError("fsync", reached.parent_path(), -synced);
      }
    }
    current = UniqueFd(opened, calls);
  }
}

namespace {

// closedir also closes the descriptor under the stream.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Reads a stream to its end; nothing on failure when `folder` is null, else throws naming it.
std::vector<std::string> namesIn(DIR* dir, const fs::path* folder) {
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // With no folder to name, a read error just ends the list, and the names found so far are
      // returned.
      if (errno != 0 && folder != nullptr) throw PosixError("readdir", *folder, errno);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// A stream of its own over an open folder: "." opened afresh, so the caller's descriptor keeps
// its place and stays open. Null with errno set on failure.
DirHandle streamOver(int fd) {
  int own;
  do {
    own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (own < 0 && errno == EINTR);
  if (own < 0) return nullptr;
  // On success the stream owns the descriptor; on failure it is still ours to close, with errno
  // saved because close may change it.
  DirHandle dir(::fdopendir(own));
  if (!dir) {
    int error = errno;
    ::close(own);
    errno = error;
  }
  return dir;
}

int statusOf(const fs::path& path, struct stat& info, bool follow, FileCalls& calls) {
  return follow ? calls.stat(path.string(), &info) : calls.lstat(path.string(), &info);
}

// ENOTDIR counts as well: if a parent in the path is a plain file, nothing can exist below it.
bool namesNothing(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

std::vector<std::string> listFolder(const fs::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) throw PosixError("opendir", folder, errno);
  return namesIn(dir.get(), &folder);
}

std::vector<std::string> listFolder(int fd, const fs::path& folder) {
  DirHandle dir = streamOver(fd);
  if (!dir) throw PosixError("opendir", folder, errno);
  return namesIn(dir.get(), &folder);
}

std::vector<std::string> listFolderQuietly(const fs::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  return dir ? namesIn(dir.get(), nullptr) : std::vector<std::string>{};
}

std::vector<std::string> listFolderQuietly(int fd) {
  DirHandle dir = streamOver(fd);
  return dir ? namesIn(dir.get(), nullptr) : std::vector<std::string>{};
}

// A dangling link counts as existing. Any error, such as a denied permission, reads as false; use
// the throwing form where that difference matters.
bool existsNoFollow(const fs::path& path, FileCalls& calls) {
  struct stat info {};
  return statusOf(path, info, false, calls) == 0;
}

bool existsNoFollowOrThrow(const fs::path& path, FileCalls& calls) {
  struct stat info {};
  const int result = statusOf(path, info, false, calls);
  if (result == 0) return true;
  if (namesNothing(-result)) return false;
  throw PosixError("lstat", path, -result);
}

// A dangling link gives false here, since its target is what is asked for.
bool existsFollowing(const fs::path& path, FileCalls& calls) {
  struct stat info {};
  return statusOf(path, info, true, calls) == 0;
}

bool isFolderNoFollow(const fs::path& path, FileCalls& calls) {
  struct stat info {};
  return statusOf(path, info, false, calls) == 0 && S_ISDIR(info.st_mode);
}

bool isFolderFollowing(const fs::path& path, FileCalls& calls) {
  struct stat info {};
  return statusOf(path, info, true, calls) == 0 && S_ISDIR(info.st_mode);
}

// False means that nothing is there or that it is not a folder; an error that leaves the question
// open throws.
bool isFolderFollowingOrThrow(const fs::path& path, FileCalls& calls) {
  struct stat info {};
  const int result = statusOf(path, info, true, calls);
  if (result == 0) return S_ISDIR(info.st_mode);
  if (namesNothing(-result)) return false;
  throw PosixError("stat", path, -result);
}

}  // namespace files
}  // namespace ardentwick
