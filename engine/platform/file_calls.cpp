/*
 * Wraps Linux file system calls behind virtual methods that share one convention: zero or more on
 * success, the negated errno on failure. Batches enter through callTogether, which feeds them in
 * groups to an io_uring owned by the calling thread, or makes them one by one when no ring could
 * be set up. A second implementation stands in front of another FileCalls: it counts an operation,
 * looks for a matching rule, and then returns that rule's error or forwards the call. To match
 * descriptors against paths it records each successful open and forgets it on close; this map, the
 * rules and the counts share one mutex.
 */
#include "engine/platform/file_calls.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

namespace ardentwick {

namespace {
// Folds the C convention of a negative result plus errno into one return value, so callers need
// not read errno. The call's own type is kept: a pread that fails with EIO comes back as the
// ssize_t -5.
template <typename Call>
auto retrying(Call call) -> decltype(call()) {
  while (true) {
    auto result = call();
    if (result >= 0) return result;
    // EINTR falls through to another round: the interrupted call had done nothing yet, so
    // repeating it neither loses nor doubles any data.
    if (errno != EINTR) return -errno;
  }
}
}  // namespace

int FileCalls::open(const std::string& path, int flags, mode_t mode) {
  return retrying([&] { return ::open(path.c_str(), flags, mode); });
}

int FileCalls::openat(int folderFd, const std::string& name, int flags, mode_t mode) {
  return retrying([&] { return ::openat(folderFd, name.c_str(), flags, mode); });
}

// Other errors are still reported, because close can be the first call to reveal a delayed write
// failure. Whatever the result, the descriptor number must not be used again.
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

// Makes names created or renamed in the folder durable, which an fsync of the files themselves
// does not promise. It goes through the virtual open, fsync and close of this same object, so a
// subclass that overrides those changes this too.
int FileCalls::fsyncFolder(const std::string& path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fd;
  int result = fsync(fd);
  // Closed whether or not the fsync worked; the fsync result is the one that counts, so the close
  // result is dropped.
  close(fd);
  return result;
}

int FileCalls::mkdir(const std::string& path, mode_t mode) {
  return retrying([&] { return ::mkdir(path.c_str(), mode); });
}

int FileCalls::mkdirat(int folderFd, const std::string& name, mode_t mode) {
  return retrying([&] { return ::mkdirat(folderFd, name.c_str(), mode); });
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

// The kernel tests for the target and renames in one step, so an existing target gives -EEXIST. A
// separate check before a plain rename would leave a gap in which another process could create the
// name.
int FileCalls::renameNoReplace(const std::string& from, const std::string& to) {
  return retrying(
      [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
}

int FileCalls::renameExchange(const std::string& from, const std::string& to) {
  return retrying(
      [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE); });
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

// On success the result is the flag set itself, not 0, so test for a negative value.
int FileCalls::getFlags(int fd) {
  return retrying([&] { return ::fcntl(fd, F_GETFL); });
}

// Replaces the status flags as a whole: to change one, start from getFlags and add or remove the
// bit.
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

namespace {
// One ring per thread: a copy run does its I/O on its own worker thread, so rings are never
// shared.
class CallRing {
 public:
  // Also the largest batch run accepts. Since a run ends only after its whole batch was submitted
  // and reaped, the next one finds all 64 entries free.
  static constexpr unsigned kEntries = 64;

  CallRing() : m_ready(io_uring_queue_init(kEntries, &m_ring, 0) == 0) {}
  ~CallRing() {
    if (m_ready) io_uring_queue_exit(&m_ring);
  }
  // The destructor tears down the ring's kernel resources, so a copy would release them twice.
  CallRing(const CallRing&) = delete;
  CallRing& operator=(const CallRing&) = delete;

  // False where io_uring is missing or forbidden (old kernels, seccomp, sysctl).
  bool ready() const { return m_ready; }

  // Submits up to kEntries calls, runs `whileInFlight` once something is in flight, and
  // waits for every call; what the work threw is rethrown after that.
  void run(std::span<BatchCall> calls, const std::function<void()>& whileInFlight) {
    // This loop only fills entries in the shared queue; the kernel sees none of them before
    // io_uring_submit below.
    for (BatchCall& call : calls) {
      io_uring_sqe* entry = io_uring_get_sqe(&m_ring);
      if (entry == nullptr) fail("no submission entry");
      switch (call.kind) {
        case BatchCall::Kind::read:
          io_uring_prep_read(entry, call.fd, call.buffer, static_cast<unsigned>(call.count),
                             static_cast<__u64>(call.offset));
          break;
        case BatchCall::Kind::write:
          io_uring_prep_write(entry, call.fd, call.buffer, static_cast<unsigned>(call.count),
                              static_cast<__u64>(call.offset));
          break;
        case BatchCall::Kind::fsync:
          io_uring_prep_fsync(entry, call.fd, 0);
          break;
      }
      // Completions may arrive in any order, so each entry carries the address of its own call.
      // The span must therefore stay in place until the loop below has reaped them all.
      io_uring_sqe_set_data(entry, &call);
    }
    bool worked = !whileInFlight;
    std::exception_ptr thrown;
    size_t submitted = 0;
    size_t completed = 0;
    // Submitting and reaping alternate because the kernel may take only part of the queue. With 3
    // calls, a first submit that takes 2 leaves submitted at 2; the work runs, one completion is
    // reaped, and the next round submits the third before waiting again.
    while (completed < calls.size()) {
      if (submitted < calls.size()) {
        int result = io_uring_submit(&m_ring);
        if (result > 0) submitted += static_cast<size_t>(result);
        // EAGAIN and EBUSY ask for completions to be reaped first; with nothing in flight
        // there is nothing to wait for and the submission is simply tried again.
        if (result < 0 && result != -EINTR && result != -EAGAIN && result != -EBUSY) {
          fail("io_uring_submit");
        }
        // Nothing is in flight, so waiting for a completion here would block forever.
        if (submitted == completed) continue;
      }
      if (!worked) {
        // Set before the call, so that work which throws is not started again in the next round.
        worked = true;
        try {
          whileInFlight();
        } catch (...) {
          thrown = std::current_exception();
        }
      }
      io_uring_cqe* completion = nullptr;
      int result = io_uring_wait_cqe(&m_ring, &completion);
      if (result == -EINTR) continue;
      // The kernel may still be using the caller's buffers: going on would be unsafe.
      if (result < 0) fail("io_uring_wait_cqe");
      auto* call = static_cast<BatchCall*>(io_uring_cqe_get_data(completion));
      // The kernel reports a failure as a negated errno, which is already the form
      // BatchCall::result uses.
      call->result = completion->res;
      // Hands the slot back to the kernel, so the completion must not be read after this line.
      io_uring_cqe_seen(&m_ring, completion);
      ++completed;
    }
    // Reached with work still to do only when the batch was empty, as the loop then never ran.
    if (!worked) whileInFlight();
    if (thrown) std::rethrow_exception(thrown);
  }

 private:
  // Aborts rather than throws: unwinding would free buffers the kernel may still write into, and
  // the catch in callTogether would carry on as if the batch were over.
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "ardentwick: %s failed while calls were in flight\n", what);
    std::abort();
  }

  // Must stay declared before m_ready, whose initialiser sets up this ring; in the other order the
  // {} here would wipe it afterwards.
  io_uring m_ring{};
  bool m_ready;
};

// Makes one batch call through the virtual methods, so it gets their EINTR retry and result
// convention. A kind outside the enum gives -EINVAL.
ssize_t callAlone(FileCalls& calls, const BatchCall& call) {
  switch (call.kind) {
    case BatchCall::Kind::read:
      return calls.pread(call.fd, call.buffer, call.count, call.offset);
    case BatchCall::Kind::write:
      return calls.pwrite(call.fd, call.buffer, call.count, call.offset);
    case BatchCall::Kind::fsync:
      return calls.fsync(call.fd);
  }
  return -EINVAL;
}
}  // namespace

void FileCalls::callTogether(std::span<BatchCall> calls,
                             const std::function<void()>& whileInFlight) {
  // Set up on a thread's first call and kept until the thread ends. Work passed as whileInFlight
  // must not call callTogether on the same thread: the inner run would reap completions belonging
  // to the outer one.
  thread_local CallRing ring;
  // A lone call without work has nothing to overlap with, so the plain system call does the job
  // without the ring.
  if (!ring.ready() || (calls.size() == 1 && !whileInFlight) || calls.empty()) {
    // Nothing overlaps here: the work comes first, and what it throws waits for the calls.
    std::exception_ptr thrown;
    if (whileInFlight) {
      try {
        whileInFlight();
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    for (BatchCall& call : calls) call.result = callAlone(*this, call);
    if (thrown) std::rethrow_exception(thrown);
    return;
  }
  // The work runs during the first group; what it throws waits for the last.
  std::function<void()> work = whileInFlight;
  std::exception_ptr thrown;
  while (!calls.empty()) {
    // Groups follow one another, each finished before the next starts: 150 calls run as 64, 64 and
    // 22.
    std::span<BatchCall> batch = calls.first(std::min<size_t>(calls.size(), CallRing::kEntries));
    try {
      ring.run(batch, work);
    } catch (...) {
      // The calls' own failures are stored in their results, so what arrives here comes from the
      // work. Holding it lets the remaining groups run first.
      thrown = std::current_exception();
    }
    // Cleared so the later groups do not run the work again.
    work = nullptr;
    for (BatchCall& call : batch) {
      // An interrupted call is made again on its own, like every other call of the seam.
      if (call.result == -EINTR) call.result = callAlone(*this, call);
    }
    calls = calls.subspan(batch.size());
  }
  if (thrown) std::rethrow_exception(thrown);
}

// Built on first use, which C++ makes thread-safe, so it can serve as a default argument during
// static initialisation too.
FileCalls& systemFileCalls() {
  static FileCalls calls;
  return calls;
}

FaultInjectingFileCalls::FaultInjectingFileCalls(FileCalls& real) : m_real(real) {}

// Order matters: check takes the first rule that is ready to fire, so an earlier rule can hide a
// later one.
void FaultInjectingFileCalls::add(Rule rule) {
  std::lock_guard lock(m_mutex);
  m_rules.push_back(std::move(rule));
}

// Drops the rules only; counts and known descriptor paths carry on.
void FaultInjectingFileCalls::clear() {
  std::lock_guard lock(m_mutex);
  m_rules.clear();
}

int FaultInjectingFileCalls::count(Operation operation) const {
  std::lock_guard lock(m_mutex);
  auto found = m_counts.find(operation);
  return found == m_counts.end() ? 0 : found->second;
}

// Counts the call, then walks the rules in order. With skip 2 and times 1, the first two matching
// calls pass, the third fails and uses up the rule, and the fourth passes. Since 0 means go ahead,
// a rule's error has to be a positive errno.
int FaultInjectingFileCalls::check(Operation operation, const std::string& path) {
  std::lock_guard lock(m_mutex);
  ++m_counts[operation];
  for (Rule& rule : m_rules) {
    if (rule.operation != operation || rule.times == 0) continue;
    if (!rule.pathContains.empty() && path.find(rule.pathContains) == std::string::npos) continue;
    // A rule that is still skipping uses up one skip but does not end the search, so a later rule
    // can still fail this same call.
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // A negative count is left alone, which is what makes such a rule fire without end.
    if (rule.times > 0) --rule.times;
    return -rule.error;
  }
  return 0;
}

// Takes the mutex itself, as check does, and the mutex is not recursive: call neither while
// holding it. An unknown descriptor gives an empty path, which only rules without a path part can
// match.
std::string FaultInjectingFileCalls::pathOf(int fd) const {
  std::lock_guard lock(m_mutex);
  auto found = m_paths.find(fd);
  return found == m_paths.end() ? std::string() : found->second;
}

// An O_DIRECT open is checked twice, as open and then as openDirect, so it raises both counts
// unless the first check already fails it. The real call runs without the mutex held.
int FaultInjectingFileCalls::openChecked(const std::string& path, int flags,
                                         const std::function<int()>& call) {
  if (int failure = check(Operation::open, path)) return failure;
  if ((flags & O_DIRECT) != 0) {
    if (int failure = check(Operation::openDirect, path)) return failure;
  }
  int fd = call();
  if (fd >= 0) {
    std::lock_guard lock(m_mutex);
    m_paths[fd] = path;
  }
  return fd;
}

int FaultInjectingFileCalls::open(const std::string& path, int flags, mode_t mode) {
  return openChecked(path, flags, [&] { return m_real.open(path, flags, mode); });
}

int FaultInjectingFileCalls::openat(int folderFd, const std::string& name, int flags, mode_t mode) {
  return openChecked(pathOf(folderFd) + "/" + name, flags,
                     [&] { return m_real.openat(folderFd, name, flags, mode); });
}

// The path is forgotten before the real close. Once closed, the number may be handed to an open on
// another thread, and erasing afterwards would remove that new entry.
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

// Shares the read operation with read, so one rule and one count cover both.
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

// Checked as a single operation: the open and fsync inside the wrapped object do not pass through
// this one's rules or counts.
int FaultInjectingFileCalls::fsyncFolder(const std::string& path) {
  if (int failure = check(Operation::fsyncFolder, path)) return failure;
  return m_real.fsyncFolder(path);
}

int FaultInjectingFileCalls::mkdir(const std::string& path, mode_t mode) {
  if (int failure = check(Operation::mkdir, path)) return failure;
  return m_real.mkdir(path, mode);
}

int FaultInjectingFileCalls::mkdirat(int folderFd, const std::string& name, mode_t mode) {
  if (int failure = check(Operation::mkdir, pathOf(folderFd) + "/" + name)) return failure;
  return m_real.mkdirat(folderFd, name, mode);
}

int FaultInjectingFileCalls::unlink(const std::string& path) {
  if (int failure = check(Operation::unlink, path)) return failure;
  return m_real.unlink(path);
}

// Rules see the target name, not the source; the other renames and link do the same.
int FaultInjectingFileCalls::rename(const std::string& from, const std::string& to) {
  if (int failure = check(Operation::rename, to)) return failure;
  return m_real.rename(from, to);
}

int FaultInjectingFileCalls::renameNoReplace(const std::string& from, const std::string& to) {
  if (int failure = check(Operation::renameNoReplace, to)) return failure;
  return m_real.renameNoReplace(from, to);
}

int FaultInjectingFileCalls::renameExchange(const std::string& from, const std::string& to) {
  if (int failure = check(Operation::renameExchange, to)) return failure;
  return m_real.renameExchange(from, to);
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

void FaultInjectingFileCalls::callTogether(std::span<BatchCall> calls,
                                           const std::function<void()>& whileInFlight) {
  // Calls that pass the check are copied into a contiguous batch, while origins remembers where
  // each result belongs. If calls 0 and 2 of three pass, passed[1] writes back to the caller's
  // call 2.
  std::vector<BatchCall> passed;
  std::vector<BatchCall*> origins;
  for (BatchCall& call : calls) {
    Operation operation = call.kind == BatchCall::Kind::read    ? Operation::read
                          : call.kind == BatchCall::Kind::write ? Operation::write
                                                                : Operation::fsync;
    if (int failure = check(operation, pathOf(call.fd))) {
      call.result = failure;
    } else {
      passed.push_back(call);
      origins.push_back(&call);
    }
  }
  // Made even when no call passed the check, because the work still has to run.
  m_real.callTogether(passed, whileInFlight);
  for (size_t index = 0; index < passed.size(); ++index) {
    origins[index]->result = passed[index].result;
  }
}

// From here on the calls are neither checked nor counted.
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
