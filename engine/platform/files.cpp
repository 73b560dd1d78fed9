#include "engine/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <random>

#include "engine/platform/error.h"

namespace ardentwick {

namespace fs = std::filesystem;

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(other.m_fd), m_calls(other.m_calls) {
  other.m_fd = -1;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = other.m_fd;
    m_calls = other.m_calls;
    other.m_fd = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
  if (m_fd < 0) return 0;
  int result = m_calls->close(m_fd);
  m_fd = -1;
  return result;
}

namespace files {

namespace {
std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(generator() % 1000000000ULL) + "-" + std::to_string(counter++);
}
}  // namespace

void writeAll(int fd, std::string_view data, const fs::path& path, FileCalls& calls) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t written = calls.write(fd, data.data() + done, data.size() - done);
    if (written < 0) throw PosixError("write", path, static_cast<int>(-written));
    if (written == 0) throw PosixError("write", path, EIO);
    done += static_cast<size_t>(written);
  }
}

void createExclusive(const fs::path& path, std::string_view data, FileCalls& calls) {
  int fd = calls.open(path.string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw PosixError("open", path, -fd);
  UniqueFd file(fd, calls);
  try {
    writeAll(fd, data, path, calls);
    if (int result = calls.fsync(fd); result < 0) throw PosixError("fsync", path, -result);
    if (int result = file.close(); result < 0) throw PosixError("close", path, -result);
  } catch (...) {
    file.close();
    calls.unlink(path.string());
    throw;
  }
}

fs::path numberedName(const fs::path& path, int number) {
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  return path.parent_path() / (stem + " (" + std::to_string(number) + ")" + extension);
}

bool folderSyncUnsupported(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

void syncFolder(const fs::path& path, FileCalls& calls) {
  int result = calls.fsyncFolder(path.string());
  if (result < 0 && !folderSyncUnsupported(-result)) {
    throw PosixError("fsync", path, -result);
  }
}

void replaceAtomically(const fs::path& path, std::string_view data, FileCalls& calls) {
  fs::path folder = path.parent_path();
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder / ("." + path.filename().string() + "." + randomSuffix() + ".tmp");
    fd = calls.open(temporary.string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && -fd != EEXIST) throw PosixError("open", temporary, -fd);
  }
  if (fd < 0) throw PosixError("open", temporary, EEXIST);
  UniqueFd file(fd, calls);
  try {
    writeAll(fd, data, temporary, calls);
    if (int result = calls.fsync(fd); result < 0) throw PosixError("fsync", temporary, -result);
    if (int result = file.close(); result < 0) throw PosixError("close", temporary, -result);
    if (int result = calls.rename(temporary.string(), path.string()); result < 0) {
      throw PosixError("rename", path, -result);
    }
  } catch (...) {
    file.close();
    calls.unlink(temporary.string());
    throw;
  }
  syncFolder(folder.empty() ? fs::path(".") : folder, calls);
}

std::optional<size_t> preadFully(int fd, void* buffer, size_t count, std::uint64_t offset,
                                 FileCalls& calls) {
  constexpr auto kLastOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (offset > kLastOffset - done) return std::nullopt;
    ssize_t got = calls.pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

std::optional<FileHead> readHead(const fs::path& path, size_t limit, FileCalls& calls) {
  int opened = calls.open(path.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return std::nullopt;
  UniqueFd fd(opened, calls);
  struct stat info {};
  if (calls.fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte past the limit tells whether the file ends within it.
  const size_t wanted = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  std::string bytes(std::min<size_t>(wanted, 1 << 20), '\0');
  size_t done = 0;
  while (done < wanted) {
    if (done == bytes.size()) bytes.resize(std::min(wanted, bytes.size() * 2));
    ssize_t got = calls.read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  FileHead head;
  head.whole = done <= limit;
  bytes.resize(std::min(done, limit));
  head.bytes = std::move(bytes);
  return head;
}

std::string readFile(const fs::path& path, size_t maxBytes) {
  FileCalls& calls = systemFileCalls();
  int fd = calls.open(path.string(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PosixError("open", path, -fd);
  UniqueFd file(fd, calls);
  std::string data;
  char buffer[65536];
  while (true) {
    ssize_t got = calls.read(fd, buffer, sizeof buffer);
    if (got < 0) throw PosixError("read", path, static_cast<int>(-got));
    if (got == 0) break;
    if (data.size() + static_cast<size_t>(got) > maxBytes) {
      throw Error("The file " + path.string() + " is larger than expected.");
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

}  // namespace files
}  // namespace ardentwick
