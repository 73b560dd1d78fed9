#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ardentwick {

// One call of a batch that callTogether issues at once: a pread, a pwrite or an fsync.
struct BatchCall {
  enum class Kind { read, write, fsync };
  Kind kind = Kind::read;
  int fd = -1;
  void* buffer = nullptr;  // read into or written from
  size_t count = 0;
  off_t offset = 0;
  ssize_t result = 0;  // bytes read or written, 0 for an fsync, or the negated errno
};

// The one seam for the file-system calls the engine makes while it copies and records.
// Every call returns what the system call returns on success (a descriptor, a byte count
// or 0) and the negated errno on failure; EINTR is retried inside. Tests swap in
// FaultInjectingFileCalls to produce failures this machine's file systems never give.
class FileCalls {
 public:
  virtual ~FileCalls() = default;

  virtual int open(const std::string& path, int flags, mode_t mode = 0);
  // `name` inside the open folder `folderFd`.
  virtual int openat(int folderFd, const std::string& name, int flags, mode_t mode = 0);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buffer, size_t count);
  virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t write(int fd, const void* buffer, size_t count);
  virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
  virtual int fsync(int fd);
  virtual int fdatasync(int fd);
  // Opens the folder, fsyncs it and closes it.
  virtual int fsyncFolder(const std::string& path);
  virtual int mkdir(const std::string& path, mode_t mode);
  virtual int mkdirat(int folderFd, const std::string& name, mode_t mode);
  virtual int rmdir(const std::string& path);
  virtual int unlink(const std::string& path);
  virtual int rename(const std::string& from, const std::string& to);
  // renameat2 with RENAME_NOREPLACE.
  virtual int renameNoReplace(const std::string& from, const std::string& to);
  // renameat2 with RENAME_EXCHANGE: both names must exist and trade places in one step.
  virtual int renameExchange(const std::string& from, const std::string& to);
  virtual int link(const std::string& from, const std::string& to);
  virtual int stat(const std::string& path, struct stat* result);
  virtual int lstat(const std::string& path, struct stat* result);
  virtual int fstat(int fd, struct stat* result);
  virtual int statvfs(const std::string& path, struct statvfs* result);
  virtual int getFlags(int fd);
  virtual int setFlags(int fd, int flags);
  virtual int fadvise(int fd, off_t offset, off_t length, int advice);
  virtual int syncFileRange(int fd, off_t offset, off_t length, unsigned flags);
  virtual int ftruncate(int fd, off_t length);
  virtual int futimens(int fd, const timespec times[2]);
  // Issues every call at once (io_uring where the kernel allows it, else one after the other)
  // and returns when all have completed, each with its own result. Calls on one descriptor
  // must not overlap. `whileInFlight`, when given, runs while the kernel works on the calls
  // (before them where they are made one after the other), so it must not touch a buffer
  // the calls write into; what it throws is thrown only once every call has completed, so
  // the kernel never holds a buffer when the call returns or throws.
  virtual void callTogether(std::span<BatchCall> calls,
                            const std::function<void()>& whileInFlight = {});
};

// The real calls. Shared; stateless.
FileCalls& systemFileCalls();

// Real calls with failures injected by rule. A rule names an operation, a part of the path
// it must concern (empty: any path), the errno to give and how many matching calls to let
// through first; it fires `times` times (negative: forever). Reads and writes concern the
// path their descriptor was opened with; the calls relative to an open folder concern that
// folder's path, "/" and the name.
class FaultInjectingFileCalls : public FileCalls {
 public:
  enum class Operation {
    open,
    openDirect,  // an open that asks for O_DIRECT
    read,
    write,
    fsync,
    fdatasync,
    fsyncFolder,
    mkdir,
    unlink,
    rename,
    renameNoReplace,
    renameExchange,
    link,
    stat,
    statvfs,
    setFlags,
  };

  struct Rule {
    Operation operation;
    std::string pathContains;
    int error;
    int skip = 0;
    int times = -1;
  };

  explicit FaultInjectingFileCalls(FileCalls& real = systemFileCalls());

  void add(Rule rule);
  void clear();
  // How many calls of an operation were made (failed or not).
  int count(Operation operation) const;

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  int openat(int folderFd, const std::string& name, int flags, mode_t mode = 0) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buffer, size_t count) override;
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t write(int fd, const void* buffer, size_t count) override;
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;
  int fsync(int fd) override;
  int fdatasync(int fd) override;
  int fsyncFolder(const std::string& path) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int mkdirat(int folderFd, const std::string& name, mode_t mode) override;
  int unlink(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int renameExchange(const std::string& from, const std::string& to) override;
  int link(const std::string& from, const std::string& to) override;
  int stat(const std::string& path, struct stat* result) override;
  int statvfs(const std::string& path, struct statvfs* result) override;
  int setFlags(int fd, int flags) override;
  // Each call of the batch is checked as a read, write or fsync of its descriptor's path.
  void callTogether(std::span<BatchCall> calls,
                    const std::function<void()>& whileInFlight = {}) override;
  // Never injected; passed on to the wrapped calls.
  int rmdir(const std::string& path) override;
  int lstat(const std::string& path, struct stat* result) override;
  int fstat(int fd, struct stat* result) override;
  int getFlags(int fd) override;
  int fadvise(int fd, off_t offset, off_t length, int advice) override;
  int syncFileRange(int fd, off_t offset, off_t length, unsigned flags) override;
  int ftruncate(int fd, off_t length) override;
  int futimens(int fd, const timespec times[2]) override;

 private:
  // Returns the negated errno to give, or 0 to go ahead. Guarded by m_mutex.
  int check(Operation operation, const std::string& path);
  std::string pathOf(int fd) const;
  int openChecked(const std::string& path, int flags, const std::function<int()>& call);

  FileCalls& m_real;
  mutable std::mutex m_mutex;
  std::vector<Rule> m_rules;           // guarded by m_mutex
  std::map<int, std::string> m_paths;  // open descriptors, guarded by m_mutex
  std::map<Operation, int> m_counts;   // guarded by m_mutex
};

}  // namespace ardentwick
