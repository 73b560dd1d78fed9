/*
 * Gives fuzz targets a scratch folder on disk, a file system held in memory, and one way to stop
 * when a check fails. The disk half picks a base folder once per process, empties one subfolder
 * for each request, and sends its own write and setup errors to the same abort as a broken
 * property. The memory half keeps file contents by path and a table of open descriptors that point
 * into them, both under one mutex. Its calls report failure as a negative errno value in the
 * result and do not set errno.
 */
#include "fuzz/support/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/platform/log.h"

namespace ardentwick::fuzzing {

namespace fs = std::filesystem;

namespace {

// Tries the environment variable, then /dev/shm, then the system's temporary folder. A relative or
// empty setting is ignored, so the result doesn't depend on the working directory.
fs::path scratchBase() {
  if (const char* configured = std::getenv("ARDENTWICK_FUZZ_TMPDIR");
      configured != nullptr && configured[0] == '/') {
    return configured;
  }
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

// The process's own folder, removed at exit (also after a crash report libFuzzer ends with
// exit(), not after a signal).
const fs::path& processFolder() {
  // The static initializer runs once, even with several threads calling, so later calls only
  // return the stored path. For process 4242 with /dev/shm chosen it is
  // /dev/shm/ardentwick-fuzz-4242.
  static const fs::path folder = [] {
    fs::path made = scratchBase() / ("ardentwick-fuzz-" + std::to_string(::getpid()));
    std::error_code error;
    // Process ids get reused, so a folder of the same name may remain from an earlier run.
    fs::remove_all(made, error);
    fs::create_directories(made, error);
    if (error) fail("cannot make the scratch folder " + made.string() + ": " + error.message());
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(processFolder(), ignored);
    });
    return made;
  }();
  return folder;
}

// Millions of refused inputs must not reach the system journal; ARDENTWICK_FUZZ_LOGS=1 keeps
// the log when an input is replayed by hand.
class DiscardingSink : public LogSink {
 public:
  void write(const LogRecord&) override {}
};

// Being a namespace-scope initializer, this needs no call from a target. Only the variable's
// presence counts: setting it to 0 keeps the log too.
[[maybe_unused]] const bool kQuiet = [] {
  if (std::getenv("ARDENTWICK_FUZZ_LOGS") == nullptr)
    setLogSink(std::make_shared<DiscardingSink>());
  return true;
}();

}  // namespace

// The path is the same on every call, so a second call deletes what the first caller put there. On
// the first call there is nothing to remove, which remove_all doesn't treat as an error.
fs::path freshFolder() {
  const fs::path folder = processFolder() / "input";
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) fail("cannot empty " + folder.string() + ": " + error.message());
  fs::create_directory(folder, error);
  if (error) fail("cannot make " + folder.string() + ": " + error.message());
  return folder;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) fail("cannot make " + path.parent_path().string() + ": " + error.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only here. The stream keeps an
  // earlier open or write failure as well, which lets the single check below cover all three.
  out.close();
  if (!out) fail("cannot write " + path.string());
}

std::string listTree(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    // The status is the link's own, so a link to a folder is listed as "link"; the iterator
    // doesn't descend into it either.
    const fs::file_status status = it->symlink_status(error);
    const char* type = fs::is_symlink(status)        ? "link"
                       : fs::is_directory(status)    ? "folder"
                       : fs::is_regular_file(status) ? "file"
                                                     : "other";
    lines.push_back(std::string(type) + " " + it->path().string());
  }
  // Directory order is unspecified; sorting makes two listings of the same tree compare equal. The
  // type comes first in each line, so "file /t/b" precedes "folder /t/a".
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

void fail(const std::string& message) {
  std::fprintf(stderr, "fuzz property failed: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void MemoryFileCalls::add(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(m_mutex);
  m_files[path] = std::string(bytes);
}

int MemoryFileCalls::open(const std::string& path, int flags, mode_t) {
  std::lock_guard lock(m_mutex);
  // Tested before the lookup, so O_CREAT gives EROFS whether or not the path exists.
  if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0) return -EROFS;
  auto file = m_files.find(path);
  if (file == m_files.end()) return -ENOENT;
  if ((flags & O_DIRECTORY) != 0) return -ENOTDIR;
  // Numbers only go up: after 1000 is closed the next open gets 1001, so a stale descriptor gives
  // EBADF instead of reaching another file.
  const int fd = m_next++;
  // The pointer stays valid because std::map doesn't move its elements on insertion and nothing
  // here erases from m_files.
  m_open.emplace(fd, Open{&file->second});
  return fd;
}

int MemoryFileCalls::close(int fd) {
  std::lock_guard lock(m_mutex);
  return m_open.erase(fd) == 1 ? 0 : -EBADF;
}

ssize_t MemoryFileCalls::read(int fd, void* buffer, size_t count) {
  std::lock_guard lock(m_mutex);
  auto open = m_open.find(fd);
  if (open == m_open.end()) return -EBADF;
  const std::string& bytes = *open->second.bytes;
  // Must come before the subtraction below, which is unsigned and would wrap. With 10 bytes,
  // position 8 and count 4, this call returns 2 and the next returns 0.
  if (open->second.position >= bytes.size()) return 0;
  const size_t got = std::min<std::uint64_t>(count, bytes.size() - open->second.position);
  std::memcpy(buffer, bytes.data() + open->second.position, got);
  open->second.position += got;
  return static_cast<ssize_t>(got);
}

// Leaves the descriptor's read position alone, so it can be mixed with read.
ssize_t MemoryFileCalls::pread(int fd, void* buffer, size_t count, off_t offset) {
  std::lock_guard lock(m_mutex);
  auto open = m_open.find(fd);
  if (open == m_open.end()) return -EBADF;
  // A negative offset has to be refused before the cast, which would turn it into a huge unsigned
  // value.
  if (offset < 0) return -EINVAL;
  const std::string& bytes = *open->second.bytes;
  const auto at = static_cast<std::uint64_t>(offset);
  if (at >= bytes.size()) return 0;
  const size_t got = std::min<std::uint64_t>(count, bytes.size() - at);
  std::memcpy(buffer, bytes.data() + at, got);
  return static_cast<ssize_t>(got);
}

// Paths are matched as exact strings, with no normalizing of "..", doubled slashes or folders.
int MemoryFileCalls::stat(const std::string& path, struct stat* result) {
  std::lock_guard lock(m_mutex);
  auto file = m_files.find(path);
  if (file == m_files.end()) return -ENOENT;
  *result = {};
  result->st_mode = S_IFREG | 0644;
  result->st_size = static_cast<off_t>(file->second.size());
  result->st_nlink = 1;
  return 0;
}

// No links are stored, so both calls agree. The lock is left to stat, since taking this
// non-recursive mutex twice would deadlock.
int MemoryFileCalls::lstat(const std::string& path, struct stat* result) {
  return stat(path, result);
}

int MemoryFileCalls::fstat(int fd, struct stat* result) {
  std::lock_guard lock(m_mutex);
  auto open = m_open.find(fd);
  if (open == m_open.end()) return -EBADF;
  *result = {};
  result->st_mode = S_IFREG | 0644;
  result->st_size = static_cast<off_t>(open->second.bytes->size());
  result->st_nlink = 1;
  return 0;
}

size_t MemoryFileCalls::openCount() const {
  std::lock_guard lock(m_mutex);
  return m_open.size();
}

// These refuse without looking at their arguments, so even an unknown descriptor gives EROFS, not
// EBADF.
ssize_t MemoryFileCalls::write(int, const void*, size_t) { return -EROFS; }
ssize_t MemoryFileCalls::pwrite(int, const void*, size_t, off_t) { return -EROFS; }
int MemoryFileCalls::fsync(int) { return -EROFS; }
int MemoryFileCalls::fdatasync(int) { return -EROFS; }
int MemoryFileCalls::fsyncFolder(const std::string&) { return -EROFS; }
int MemoryFileCalls::mkdir(const std::string&, mode_t) { return -EROFS; }
int MemoryFileCalls::rmdir(const std::string&) { return -EROFS; }
int MemoryFileCalls::unlink(const std::string&) { return -EROFS; }
int MemoryFileCalls::rename(const std::string&, const std::string&) { return -EROFS; }
int MemoryFileCalls::renameNoReplace(const std::string&, const std::string&) { return -EROFS; }
int MemoryFileCalls::link(const std::string&, const std::string&) { return -EROFS; }
int MemoryFileCalls::statvfs(const std::string&, struct statvfs*) { return -EROFS; }
int MemoryFileCalls::setFlags(int, int) { return -EROFS; }
int MemoryFileCalls::ftruncate(int, off_t) { return -EROFS; }
int MemoryFileCalls::futimens(int, const timespec[2]) { return -EROFS; }

int MemoryFileCalls::openat(int, const std::string&, int, mode_t) { return -EROFS; }
int MemoryFileCalls::mkdirat(int, const std::string&, mode_t) { return -EROFS; }
int MemoryFileCalls::renameExchange(const std::string&, const std::string&) { return -EROFS; }
int MemoryFileCalls::syncFileRange(int, off_t, off_t, unsigned) { return -EROFS; }

// Access mode is always read-only because open accepts no other; further flags given to open are
// not remembered.
int MemoryFileCalls::getFlags(int fd) {
  std::lock_guard lock(m_mutex);
  return m_open.count(fd) > 0 ? O_RDONLY : -EBADF;
}

int MemoryFileCalls::fadvise(int fd, off_t, off_t, int) {
  std::lock_guard lock(m_mutex);
  return m_open.count(fd) > 0 ? 0 : -EBADF;
}

// Runs the callback first, then the reads one after another on the calling thread. The mutex isn't
// held here: pread takes it for each call, and the callback may use this object itself. Each call
// gets its own result, so one failure doesn't stop the rest.
void MemoryFileCalls::callTogether(std::span<BatchCall> calls,
                                   const std::function<void()>& whileInFlight) {
  if (whileInFlight) whileInFlight();
  for (BatchCall& call : calls) {
    call.result = call.kind == BatchCall::Kind::read
                      ? pread(call.fd, call.buffer, call.count, call.offset)
                      : -EROFS;
  }
}

}  // namespace ardentwick::fuzzing
