#include "engine/platform/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ardentwick {

namespace {
template <typename Call>
auto retrying(Call call) -> decltype(call()) {
  while (true) {
    auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR) return -errno;
  }
}
}  // namespace

int FileCalls::open(const std::string& path, int flags, mode_t mode) {
  return retrying([&] { return ::open(path.c_str(), flags, mode); });
}

int FileCalls::close(int fd) {
  // Linux closes the descriptor even when close reports EINTR: never retry it.
  return ::close(fd) == 0 ? 0 : (errno == EINTR ? 0 : -errno);
}

ssize_t FileCalls::read(int fd, void* buffer, size_t count) {
  return retrying([&] { return ::read(fd, buffer, count); });
}

ssize_t FileCalls::pread(int fd, void* buffer, size_t count, off_t offset) {
  return retrying([&] { return ::pread(fd, buffer, count, offset); });
}

ssize_t FileCalls::write(int fd, const void* buffer, size_t count) {
  return retrying([&] { return ::write(fd, buffer, count); });
}

ssize_t FileCalls::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return retrying([&] { return ::pwrite(fd, buffer, count, offset); });
}

int FileCalls::fsync(int fd) {
  return retrying([&] { return ::fsync(fd); });
}

int FileCalls::fdatasync(int fd) {
  return retrying([&] { return ::fdatasync(fd); });
}

int FileCalls::fsyncFolder(const std::string& path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fd;
  int result = fsync(fd);
  close(fd);
  return result;
}

int FileCalls::mkdir(const std::string& path, mode_t mode) {
  return retrying([&] { return ::mkdir(path.c_str(), mode); });
}

int FileCalls::rmdir(const std::string& path) {
  return retrying([&] { return ::rmdir(path.c_str()); });
}

int FileCalls::unlink(const std::string& path) {
  return retrying([&] { return ::unlink(path.c_str()); });
}

int FileCalls::rename(const std::string& from, const std::string& to) {
  return retrying([&] { return ::rename(from.c_str(), to.c_str()); });
}

int FileCalls::renameNoReplace(const std::string& from, const std::string& to) {
  return retrying(
      [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
}

int FileCalls::link(const std::string& from, const std::string& to) {
  return retrying([&] { return ::link(from.c_str(), to.c_str()); });
}

int FileCalls::stat(const std::string& path, struct stat* result) {
  return retrying([&] { return ::stat(path.c_str(), result); });
}

int FileCalls::lstat(const std::string& path, struct stat* result) {
  return retrying([&] { return ::lstat(path.c_str(), result); });
}

int FileCalls::fstat(int fd, struct stat* result) {
  return retrying([&] { return ::fstat(fd, result); });
}

int FileCalls::statvfs(const std::string& path, struct statvfs* result) {
  return retrying([&] { return ::statvfs(path.c_str(), result); });
}

int FileCalls::getFlags(int fd) {
  return retrying([&] { return ::fcntl(fd, F_GETFL); });
}

int FileCalls::setFlags(int fd, int flags) {
  return retrying([&] { return ::fcntl(fd, F_SETFL, flags); });
}

int FileCalls::fadvise(int fd, off_t offset, off_t length, int advice) {
  // posix_fadvise returns the error number instead of setting errno.
  int result = ::posix_fadvise(fd, offset, length, advice);
  return -result;
}

int FileCalls::syncFileRange(int fd, off_t offset, off_t length, unsigned flags) {
  return retrying([&] { return ::sync_file_range(fd, offset, length, flags); });
}

int FileCalls::ftruncate(int fd, off_t length) {
  return retrying([&] { return ::ftruncate(fd, length); });
}

int FileCalls::futimens(int fd, const timespec times[2]) {
  return retrying([&] { return ::futimens(fd, times); });
}

FileCalls& systemFileCalls() {
  static FileCalls calls;
  return calls;
}

FaultInjectingFileCalls::FaultInjectingFileCalls(FileCalls& real) : m_real(real) {}

void FaultInjectingFileCalls::add(Rule rule) {
  std::lock_guard lock(m_mutex);
  m_rules.push_back(std::move(rule));
}

void FaultInjectingFileCalls::clear() {
  std::lock_guard lock(m_mutex);
  m_rules.clear();
}

int FaultInjectingFileCalls::count(Operation operation) const {
  std::lock_guard lock(m_mutex);
  auto found = m_counts.find(operation);
  return found == m_counts.end() ? 0 : found->second;
}

int FaultInjectingFileCalls::check(Operation operation, const std::string& path) {
  std::lock_guard lock(m_mutex);
  ++m_counts[operation];
  for (Rule& rule : m_rules) {
    if (rule.operation != operation || rule.times == 0) continue;
    if (!rule.pathContains.empty() && path.find(rule.pathContains) == std::string::npos) continue;
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    if (rule.times > 0) --rule.times;
    return -rule.error;
  }
  return 0;
}

std::string FaultInjectingFileCalls::pathOf(int fd) const {
  std::lock_guard lock(m_mutex);
  auto found = m_paths.find(fd);
  return found == m_paths.end() ? std::string() : found->second;
}

int FaultInjectingFileCalls::open(const std::string& path, int flags, mode_t mode) {
  if (int failure = check(Operation::open, path)) return failure;
  if ((flags & O_DIRECT) != 0) {
    if (int failure = check(Operation::openDirect, path)) return failure;
  }
  int fd = m_real.open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard lock(m_mutex);
    m_paths[fd] = path;
  }
  return fd;
}

int FaultInjectingFileCalls::close(int fd) {
  {
    std::lock_guard lock(m_mutex);
    m_paths.erase(fd);
  }
  return m_real.close(fd);
}

ssize_t FaultInjectingFileCalls::read(int fd, void* buffer, size_t count) {
  if (int failure = check(Operation::read, pathOf(fd))) return failure;
  return m_real.read(fd, buffer, count);
}

ssize_t FaultInjectingFileCalls::pread(int fd, void* buffer, size_t count, off_t offset) {
  if (int failure = check(Operation::read, pathOf(fd))) return failure;
  return m_real.pread(fd, buffer, count, offset);
}

ssize_t FaultInjectingFileCalls::write(int fd, const void* buffer, size_t count) {
  if (int failure = check(Operation::write, pathOf(fd))) return failure;
  return m_real.write(fd, buffer, count);
}

ssize_t FaultInjectingFileCalls::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (int failure = check(Operation::write, pathOf(fd))) return failure;
  return m_real.pwrite(fd, buffer, count, offset);
}

int FaultInjectingFileCalls::fsync(int fd) {
  if (int failure = check(Operation::fsync, pathOf(fd))) return failure;
  return m_real.fsync(fd);
}

int FaultInjectingFileCalls::fdatasync(int fd) {
  if (int failure = check(Operation::fdatasync, pathOf(fd))) return failure;
  return m_real.fdatasync(fd);
}

int FaultInjectingFileCalls::fsyncFolder(const std::string& path) {
  if (int failure = check(Operation::fsyncFolder, path)) return failure;
  return m_real.fsyncFolder(path);
}

int FaultInjectingFileCalls::mkdir(const std::string& path, mode_t mode) {
  if (int failure = check(Operation::mkdir, path)) return failure;
  return m_real.mkdir(path, mode);
}

int FaultInjectingFileCalls::unlink(const std::string& path) {
  if (int failure = check(Operation::unlink, path)) return failure;
  return m_real.unlink(path);
}

int FaultInjectingFileCalls::rename(const std::string& from, const std::string& to) {
  if (int failure = check(Operation::rename, to)) return failure;
  return m_real.rename(from, to);
}

int FaultInjectingFileCalls::renameNoReplace(const std::string& from, const std::string& to) {
  if (int failure = check(Operation::renameNoReplace, to)) return failure;
  return m_real.renameNoReplace(from, to);
}

int FaultInjectingFileCalls::link(const std::string& from, const std::string& to) {
  if (int failure = check(Operation::link, to)) return failure;
  return m_real.link(from, to);
}

int FaultInjectingFileCalls::stat(const std::string& path, struct stat* result) {
  if (int failure = check(Operation::stat, path)) return failure;
  return m_real.stat(path, result);
}

int FaultInjectingFileCalls::statvfs(const std::string& path, struct statvfs* result) {
  if (int failure = check(Operation::statvfs, path)) return failure;
  return m_real.statvfs(path, result);
}

int FaultInjectingFileCalls::setFlags(int fd, int flags) {
  if (int failure = check(Operation::setFlags, pathOf(fd))) return failure;
  return m_real.setFlags(fd, flags);
}

int FaultInjectingFileCalls::rmdir(const std::string& path) { return m_real.rmdir(path); }

int FaultInjectingFileCalls::lstat(const std::string& path, struct stat* result) {
  return m_real.lstat(path, result);
}

int FaultInjectingFileCalls::fstat(int fd, struct stat* result) { return m_real.fstat(fd, result); }

int FaultInjectingFileCalls::getFlags(int fd) { return m_real.getFlags(fd); }

int FaultInjectingFileCalls::fadvise(int fd, off_t offset, off_t length, int advice) {
  return m_real.fadvise(fd, offset, length, advice);
}

int FaultInjectingFileCalls::syncFileRange(int fd, off_t offset, off_t length, unsigned flags) {
  return m_real.syncFileRange(fd, offset, length, flags);
}

int FaultInjectingFileCalls::ftruncate(int fd, off_t length) {
  return m_real.ftruncate(fd, length);
}

int FaultInjectingFileCalls::futimens(int fd, const timespec times[2]) {
  return m_real.futimens(fd, times);
}

}  // namespace ardentwick
