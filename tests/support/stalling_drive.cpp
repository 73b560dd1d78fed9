// Serves a folder through FUSE and can hold or fail the requests on it. Worker threads started by
// the constructor run the handlers, which find the shared State through the FUSE context, pass its
// gate and then make the matching system call on the backing folder. The test's thread changes the
// same State under its mutex, and ending a stall wakes the waiting handlers through the condition
// variable. Opens, reads, writes and syncs answer with the configured error, while the other
// handlers only wait. The destructor must release held requests before it can join the workers.
#define FUSE_USE_VERSION 312

#include "tests/support/stalling_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ardentwick::testing {

// Shared by the test's thread and the FUSE workers. The fields from the mutex down change only
// under it; those above are set up by the constructor before the workers start.
struct StallingDrive::State {
  std::filesystem::path backing;
  std::filesystem::path mountPoint;
  fuse* session = nullptr;
  std::thread loop;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false;
  bool writesStalled = false;  // only writes to files named so wait
  std::string writesNamed;
  // One deadline serves both kinds of stall, so the later of stall() and stallWrites() sets it for
  // both.
  std::chrono::steady_clock::time_point until;
  int held = 0;
  int failure = 0;          // the error every read, write and open answers with; 0: none
  std::string failingName;  // when not empty, only files of this name fail

  // Holds the calling request while the drive is stalled; the error to answer the request
  // on `path` with, or 0.
  int gate(const char* path = nullptr) {
    std::unique_lock lock(mutex);
    if (stalled) {
      ++held;
      // The wait also ends at the deadline, which leaves the flag set: a request arriving later is
      // still counted in held but passes at once.
      changed.wait_until(lock, until, [&] { return !stalled; });
    }
    return failureFor(path);
  }
  // The same for a write, which also waits while only the writes to its file are stalled. A
  // create does not: the system holds the folder while it is created, and every other call
  // in that folder would wait with it.
  int writeGate(const char* path) {
    std::unique_lock lock(mutex);
    // FUSE paths start with "/", so the default name "/" matches every file.
    const bool named =
        path != nullptr && std::string_view(path).find(writesNamed) != std::string_view::npos;
    if (stalled || (writesStalled && named)) {
      ++held;
      // Either flag keeps a held write waiting, whichever one stopped it. answer() and failFile()
      // clear both together.
      changed.wait_until(lock, until, [&] { return !stalled && !writesStalled; });
    }
    return failureFor(path);
  }
  // The error a request on `path` answers with, or 0; called with `mutex` held.
  int failureFor(const char* path) const {
    // An empty name means that the error applies to every path. With the name "a.mov", "/x/a.mov"
    // fails but "/x/a.mov.part" does not, since the whole file name is compared.
    if (failure == 0 || failingName.empty()) return failure;
    return path != nullptr && std::filesystem::path(path).filename() == failingName ? failure : 0;
  }
  // Plain concatenation is needed because the path is absolute: the path operator / would drop the
  // backing folder. "/tmp/b" and "/x" give "/tmp/b/x".
  std::string real(const char* path) const { return backing.string() + path; }
};

namespace {

// Valid only on a thread that is handling a FUSE request, as the context belongs to the current
// request.
StallingDrive::State& state() {
  return *static_cast<StallingDrive::State*>(fuse_get_context()->private_data);
}

// The real path of a request's path, once the drive answers.
std::string pass(const char* path) {
  StallingDrive::State& drive = state();
  // The gate's error is dropped on purpose of the callers' contract: handlers that come through
  // here wait during a stall but do not answer with the configured error.
  drive.gate();
  return drive.real(path);
}

// FUSE expects a negative errno value on failure. Calling this in the same expression as the
// system call reads errno before a temporary path string is destroyed.
int result(int value) { return value < 0 ? -errno : value; }

int doGetattr(const char* path, struct stat* status, fuse_file_info* info) {
  if (info != nullptr) {
    state().gate();
    return result(::fstat(static_cast<int>(info->fh), status));
  }
  return result(::lstat(pass(path).c_str(), status));
}

int doReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
  DIR* folder = ::opendir(pass(path).c_str());
  if (folder == nullptr) return -errno;
  while (dirent* entry = ::readdir(folder)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    // Offset 0 tells libfuse to gather the whole listing in this one call, so the handler can
    // ignore the offset it is given. A non-zero return means that the buffer takes no more.
    if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(folder);
  return 0;
}

int doOpen(const char* path, fuse_file_info* info) {
  // The error is looked up after the wait, so an open held by a stall fails if fail() is what ends
  // it.
  if (const int failed = state().gate(path)) return -failed;
  // O_DIRECT can demand aligned buffers, sizes and offsets, which the read and write handlers do
  // not arrange.
  const int fd = ::open(state().real(path).c_str(), info->flags & ~O_DIRECT);
  if (fd < 0) return -errno;
  // The descriptor travels in fh to the later calls on this open file and stays open until
  // doRelease closes it.
  info->fh = static_cast<std::uint64_t>(fd);
  info->direct_io = 1;  // every read and write comes here, none from the page cache
  return 0;
}

int doCreate(const char* path, mode_t mode, fuse_file_info* info) {
  if (const int failed = state().gate(path)) return -failed;
  const int fd = ::open(state().real(path).c_str(), (info->flags & ~O_DIRECT) | O_CREAT, mode);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  info->direct_io = 1;
  return 0;
}

int doRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  if (const int failed = state().gate(path)) return -failed;
  return result(static_cast<int>(::pread(static_cast<int>(info->fh), buffer, size, offset)));
}

int doWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  if (const int failed = state().writeGate(path)) return -failed;
  return result(static_cast<int>(::pwrite(static_cast<int>(info->fh), buffer, size, offset)));
}

int doRelease(const char*, fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

int doFsync(const char* path, int, fuse_file_info* info) {
  if (const int failed = state().gate(path)) return -failed;
  return result(::fsync(static_cast<int>(info->fh)));
}

int doStatfs(const char* path, struct statvfs* status) {
  return result(::statvfs(pass(path).c_str(), status));
}

int doMkdir(const char* path, mode_t mode) { return result(::mkdir(pass(path).c_str(), mode)); }
int doUnlink(const char* path) { return result(::unlink(pass(path).c_str())); }
int doRmdir(const char* path) { return result(::rmdir(pass(path).c_str())); }
int doRename(const char* from, const char* to, unsigned int flags) {
  // Flags ask for variants such as not replacing the target or swapping the two names, which plain
  // rename cannot do.
  if (flags != 0) return -EINVAL;
  const std::string source = pass(from);
  // Only the source passes the gate, so one rename waits and counts once.
  return result(::rename(source.c_str(), state().real(to).c_str()));
}
int doTruncate(const char* path, off_t size, fuse_file_info* info) {
  if (info != nullptr) {
    state().gate();
    return result(::ftruncate(static_cast<int>(info->fh), size));
  }
  return result(::truncate(pass(path).c_str(), size));
}
int doChmod(const char* path, mode_t mode, fuse_file_info*) {
  return result(::chmod(pass(path).c_str(), mode));
}
int doChown(const char* path, uid_t user, gid_t group, fuse_file_info*) {
  return result(::lchown(pass(path).c_str(), user, group));
}
int doUtimens(const char* path, const timespec times[2], fuse_file_info*) {
  return result(::utimensat(AT_FDCWD, pass(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}
int doAccess(const char* path, int mask) { return result(::access(pass(path).c_str(), mask)); }

void* doInit(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 0;
  config->entry_timeout = 0;  // every lookup reaches the drive, as a stalled disk's would
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  // libfuse takes this return value as the new private_data, so anything else would break state().
  return fuse_get_context()->private_data;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.getattr = doGetattr;
  ops.readdir = doReaddir;
  ops.open = doOpen;
  ops.create = doCreate;
  ops.read = doRead;
  ops.write = doWrite;
  ops.release = doRelease;
  ops.fsync = doFsync;
  ops.statfs = doStatfs;
  ops.mkdir = doMkdir;
  ops.unlink = doUnlink;
  ops.rmdir = doRmdir;
  ops.rename = doRename;
  ops.truncate = doTruncate;
  ops.chmod = doChmod;
  ops.chown = doChown;
  ops.utimens = doUtimens;
  ops.access = doAccess;
  ops.init = doInit;
  return ops;
}

}  // namespace

StallingDrive::StallingDrive(std::filesystem::path backing, std::filesystem::path mountPoint,
                             const std::string& source)
    : m_state(std::make_unique<State>()) {
  m_state->backing = std::move(backing);
  m_state->mountPoint = std::move(mountPoint);
  static const fuse_operations ops = operations();
  char program[] = "stalling-drive";
  char option[] = "-o";
  std::string options = "fsname=" + source + ",subtype=stalling,allow_other";
  char* argv[] = {program, option, options.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  // The State pointer becomes the private_data that state() reads; the State must therefore
  // outlive the session.
  m_state->session = fuse_new(&args, &ops, sizeof(ops), m_state.get());
  fuse_opt_free_args(&args);
  if (m_state->session == nullptr) throw std::runtime_error("the stalling drive cannot start");
  if (fuse_mount(m_state->session, m_state->mountPoint.c_str()) != 0) {
    // The destructor does not run when the constructor throws, so the session has to be freed
    // here.
    fuse_destroy(m_state->session);
    throw std::runtime_error("the stalling drive cannot mount on " + m_state->mountPoint.string());
  }
  m_state->loop = std::thread([session = m_state->session] {
    fuse_loop_config* config = fuse_loop_cfg_create();
    // Each held request occupies a worker. With too few of them, held writes would also block the
    // calls that stallWrites() means to let through.
    fuse_loop_cfg_set_max_threads(config, 64);
    fuse_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
  });
}

StallingDrive::~StallingDrive() {
  // A worker still waiting at a gate would keep the loop from ending, and the join below would
  // last until the deadline.
  answer();
  fuse_exit(m_state->session);
  // The lazy unmount ends the loop's reads of the device at once.
  ::umount2(m_state->mountPoint.c_str(), MNT_DETACH);
  fuse_unmount(m_state->session);
  // The workers use the session and the State, so they must have finished before either is freed.
  if (m_state->loop.joinable()) m_state->loop.join();
  fuse_destroy(m_state->session);
}

const std::filesystem::path& StallingDrive::path() const { return m_state->mountPoint; }

void StallingDrive::stall(std::chrono::milliseconds longest) {
  std::lock_guard lock(m_state->mutex);
  // An error set earlier by fail() stays in force: requests wait first, and if the time runs out
  // they answer with it.
  m_state->stalled = true;
  m_state->until = std::chrono::steady_clock::now() + longest;
}

void StallingDrive::stallWrites(std::chrono::milliseconds longest, std::string named) {
  std::lock_guard lock(m_state->mutex);
  m_state->writesStalled = true;
  m_state->writesNamed = std::move(named);
  m_state->until = std::chrono::steady_clock::now() + longest;
}

void StallingDrive::answer() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stalled = false;
    m_state->writesStalled = false;
    m_state->failure = 0;
    m_state->failingName.clear();
  }
  m_state->changed.notify_all();
}

// The empty name is what failureFor() reads as every file.
void StallingDrive::fail(int error) { failFile(error, {}); }

void StallingDrive::failFile(int error, std::string name) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->failure = error;
    m_state->failingName = std::move(name);
    // Ends any stall in the same locked step that sets the error, so woken requests already see
    // it.
    m_state->stalled = false;
    m_state->writesStalled = false;
  }
  m_state->changed.notify_all();
}

bool StallingDrive::stalled() const {
  std::lock_guard lock(m_state->mutex);
  // The flags stay set when the time runs out, so the clock decides: after stall(10 s) this turns
  // false once 10 seconds have passed.
  return (m_state->stalled || m_state->writesStalled) &&
         std::chrono::steady_clock::now() < m_state->until;
}

int StallingDrive::heldCalls() const {
  std::lock_guard lock(m_state->mutex);
  // The count is not reset between stalls; for a single stall, compare it with the value from
  // before.
  return m_state->held;
}

}  // namespace ardentwick::testing
