#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/platform/file_calls.h"

// What the fuzz targets share: a scratch folder for the entry points that take a path, an
// in-memory file system for those that read through the file-call seam, and a way to stop
// loudly when a property the parser promises does not hold.
namespace ardentwick::fuzzing {

// The fuzzer's bytes as text.
inline std::string_view text(const std::uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process, emptied on every call and removed when the process ends. It lies
// on a memory file system where there is one ($ARDENTWICK_FUZZ_TMPDIR first), so an input
// costs no disk write.
std::filesystem::path freshFolder();

// Writes the bytes as a new file (its folders made first). Aborts when it cannot: a target
// that fuzzes nothing must not pass.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Every path below `root`, itself included, as "type path" lines: what an entry point left.
std::string listTree(const std::filesystem::path& root);

// Prints the message and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] void fail(const std::string& message);

// Regular files held in memory, read through the file-call seam: open (read-only), read,
// pread, fstat, stat, lstat, close and the descriptor queries. Every other call fails with EROFS,
// so a reader that tries to write or make folders shows at once. Thread-safe: the timecode readers
// read on a pool thread.
class MemoryFileCalls : public FileCalls {
 public:
  void add(const std::string& path, std::string_view bytes);

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buffer, size_t count) override;
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t write(int fd, const void* buffer, size_t count) override;
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;
  int fsync(int fd) override;
  int fdatasync(int fd) override;
  int fsyncFolder(const std::string& path) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int rmdir(const std::string& path) override;
  int unlink(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int link(const std::string& from, const std::string& to) override;
  int stat(const std::string& path, struct stat* result) override;
  int lstat(const std::string& path, struct stat* result) override;
  int fstat(int fd, struct stat* result) override;
  int statvfs(const std::string& path, struct statvfs* result) override;
  int setFlags(int fd, int flags) override;
  int ftruncate(int fd, off_t length) override;
  int futimens(int fd, const timespec times[2]) override;
  int openat(int folderFd, const std::string& name, int flags, mode_t mode = 0) override;
  int mkdirat(int folderFd, const std::string& name, mode_t mode) override;
  int renameExchange(const std::string& from, const std::string& to) override;
  int getFlags(int fd) override;
  int fadvise(int fd, off_t offset, off_t length, int advice) override;
  int syncFileRange(int fd, off_t offset, off_t length, unsigned flags) override;
  void callTogether(std::span<BatchCall> calls,
                    const std::function<void()>& whileInFlight = {}) override;

  // Descriptors still open: a reader must close what it opens.
  size_t openCount() const;

 private:
  struct Open {
    const std::string* bytes;
    std::uint64_t position = 0;
  };

  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_files;
  std::map<int, Open> m_open;
  int m_next = 1000;
};

}  // namespace ardentwick::fuzzing
