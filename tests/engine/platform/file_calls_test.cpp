/*
 * Exercises a layer of file system calls that report failure as a negative errno in the return
 * value, and a wrapper that makes chosen calls fail. The wrapper counts a call, looks for a
 * matching rule, and then either returns the rule's negated error or passes the call on. Rules
 * match on a piece of the path, and calls on a descriptor are matched by the path it was opened
 * with, so the descriptor has to come from the same wrapper. The tests work on real temporary
 * folders, which lets them check that an injected failure left the disk untouched.
 */
#include "engine/platform/file_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Operation = FaultInjectingFileCalls::Operation;

TEST(FileCalls, SystemCallsReturnNegatedErrno) {
  testing::TempTree tree;
  FileCalls& calls = systemFileCalls();
  // The steps build on one another: the folder made by the first mkdir is what makes the second
  // one fail, and it is then the folder to sync.
  EXPECT_EQ(calls.open(tree.at("missing").string(), O_RDONLY), -ENOENT);
  EXPECT_EQ(calls.mkdir(tree.at("a").string(), 0755), 0);
  EXPECT_EQ(calls.mkdir(tree.at("a").string(), 0755), -EEXIST);
  EXPECT_EQ(calls.fsyncFolder(tree.at("a").string()), 0);
  EXPECT_EQ(calls.fsyncFolder(tree.at("missing").string()), -ENOENT);

  tree.writeFile("x", "x");
  tree.writeFile("y", "y");
  // The refused rename must leave both files in place, because the link and the exchange below
  // still use them.
  EXPECT_EQ(calls.renameNoReplace(tree.at("x").string(), tree.at("y").string()), -EEXIST);
  EXPECT_EQ(tree.readFile("y"), "y");
  EXPECT_EQ(calls.link(tree.at("x").string(), tree.at("y").string()), -EEXIST);
  // An exchange trades the two names; it needs both.
  EXPECT_EQ(calls.renameExchange(tree.at("x").string(), tree.at("y").string()), 0);
  // The contents have changed places under unchanged names, and neither file was lost.
  EXPECT_EQ(tree.readFile("x"), "y");
  EXPECT_EQ(tree.readFile("y"), "x");
  EXPECT_EQ(calls.renameExchange(tree.at("x").string(), tree.at("missing").string()), -ENOENT);
  // Descriptor -1 is never valid, so the kernel's EBADF must come back as the return value, for
  // close as well as for read.
  EXPECT_EQ(calls.close(-1), -EBADF);
  char byte;
  EXPECT_EQ(calls.read(-1, &byte, 1), -EBADF);
}

// Work given to a batch runs while the calls are in flight, and what it throws arrives only
// once the kernel is done with every buffer: here the batch's read of a pipe can only finish
// with what the work itself writes into it, and the write to the file is complete too.
TEST(FileCalls, WorkThrowingDuringABatch_ThrowsOnlyOnceEveryCallCompleted) {
  testing::TempTree tree;
  FileCalls& calls = systemFileCalls();
  // The pipe starts empty, so a read from it stays pending until somebody writes.
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  int file = calls.open(tree.at("file").string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  // Zeroed and longer than the five bytes asked for, so the text is still terminated when it is
  // turned into a string below.
  char received[8] = {};
  char sent[] = "written";
  // No real outcome can equal this value: the calls move at most 5 and 7 bytes, and errors are
  // negative. A result that still holds it was never filled in.
  constexpr ssize_t kUntouched = 12345;
  // The fields are kind, descriptor, buffer, length, offset and result. The batch and its buffers
  // live in this stack frame, so an exception that left callTogether early would let the kernel
  // write into memory that is no longer theirs.
  BatchCall batch[] = {
      {BatchCall::Kind::read, pipeEnds[0], received, 5, 0, kUntouched},
      {BatchCall::Kind::write, file, sent, 7, 0, kUntouched},
  };
  bool worked = false;

  EXPECT_THROW(calls.callTogether(batch,
                                  [&] {
                                    worked = true;
                                    // This write is what lets the pending read finish; waiting for
                                    // the batch before running the work would hang. A failed
                                    // assertion only returns from the lambda, so nothing would be
                                    // thrown and the outer expectation would fail too.
                                    ASSERT_EQ(::write(pipeEnds[1], "hello", 5), 5);
                                    throw std::runtime_error("hashing failed");
                                  }),
               std::runtime_error);

  EXPECT_TRUE(worked);
  // Where io_uring is refused the calls are made one after the other, after the work; a
  // pipe cannot be read at an offset there.
  if (batch[0].result != -ESPIPE) {
    // Five bytes show that the read completed before the exception reached the caller.
    EXPECT_EQ(batch[0].result, 5);
    EXPECT_EQ(std::string(received), "hello");
  }
  // Holds on both routes: the write is carried out although the work threw.
  EXPECT_EQ(batch[1].result, 7);
  EXPECT_EQ(tree.readFile("file"), "written");
  calls.close(file);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

TEST(FaultInjectingFileCalls, PassesThroughWithoutRules) {
  testing::TempTree tree;
  FaultInjectingFileCalls calls;
  std::string path = tree.at("file").string();
  int fd = calls.open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(calls.write(fd, "hello", 5), 5);
  EXPECT_EQ(calls.fsync(fd), 0);
  EXPECT_EQ(calls.close(fd), 0);
  EXPECT_EQ(tree.readFile("file"), "hello");
  // Calls are counted even with no rule present, and an operation that was never made counts as
  // zero.
  EXPECT_EQ(calls.count(Operation::open), 1);
  EXPECT_EQ(calls.count(Operation::write), 1);
  EXPECT_EQ(calls.count(Operation::mkdir), 0);
}

TEST(FaultInjectingFileCalls, RulesSkipTimesAndPath) {
  testing::TempTree tree;
  tree.makeFolder("drive1");
  tree.makeFolder("drive2");
  // A rule gives the operation, the piece of path to look for, the errno, how many matches to let
  // through first, and how many to fail after that.
  FaultInjectingFileCalls calls;
  // Lets the first matching call through, then fails the next two.
  calls.add({Operation::mkdir, "/drive1/", EIO, 1, 2});

  struct Step {
    const char* folder;
    int result;
  };
  // The order of the rows matters. Calls under drive2 use up neither the skip nor the failures, so
  // the drive1 calls alone go through the sequence pass, fail, fail, pass.
  const Step steps[] = {
      {"drive2/a", 0},     // another path: never matches
      {"drive1/a", 0},     // skipped
      {"drive1/b", -EIO},  // first failure
      {"drive2/b", 0},     //
      {"drive1/c", -EIO},  // second failure
      {"drive1/d", 0},     // used up
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.folder);
    EXPECT_EQ(calls.mkdir(tree.at(step.folder).string(), 0755), step.result);
    // An injected failure must come instead of the real call, not after it, so the folder may
    // exist only where the step returned 0.
    EXPECT_EQ(fs::is_directory(tree.at(step.folder)), step.result == 0);
  }
  // Failed and unmatched calls count as well: four that passed plus two that failed.
  EXPECT_EQ(calls.count(Operation::mkdir), 6);

  // Negative times: forever, and on every path when the path part is empty.
  calls.add({Operation::fsyncFolder, "", EINVAL, 0, -1});
  // Three rounds over two folders show that neither repetition nor a change of path uses up the
  // rule.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls.fsyncFolder(tree.at("drive1").string()), -EINVAL);
    EXPECT_EQ(calls.fsyncFolder(tree.at("drive2").string()), -EINVAL);
  }
  calls.clear();
  // Clearing removes the rules but keeps the counts: six failed syncs and this one make the seven
  // below.
  EXPECT_EQ(calls.fsyncFolder(tree.at("drive1").string()), 0);
  EXPECT_EQ(calls.count(Operation::fsyncFolder), 7);
}

TEST(FaultInjectingFileCalls, ReadsAndWritesConcernTheOpenedPath) {
  testing::TempTree tree;
  tree.writeFile("card/clip.mov", "clip bytes");
  tree.writeFile("card/other.mov", "other bytes");
  FaultInjectingFileCalls calls;
  // Zero skipped and one failure: the first read of the clip fails and later ones pass.
  calls.add({Operation::read, "clip.mov", EIO, 0, 1});
  // With the last two values left out, the rule skips nothing and goes on failing, as the two
  // writes further down show.
  calls.add({Operation::write, "/drive/", ENOSPC});

  int clip = calls.open(tree.at("card/clip.mov").string(), O_RDONLY);
  int other = calls.open(tree.at("card/other.mov").string(), O_RDONLY);
  ASSERT_GE(clip, 0);
  ASSERT_GE(other, 0);
  char buffer[32];
  // The path of this descriptor does not contain "clip.mov", so the rule stays unused and all 11
  // bytes arrive.
  EXPECT_EQ(calls.read(other, buffer, sizeof buffer), 11);
  // No path is passed here; the wrapper has to remember which file the descriptor was opened on.
  EXPECT_EQ(calls.read(clip, buffer, sizeof buffer), -EIO);
  EXPECT_EQ(calls.pread(clip, buffer, sizeof buffer, 0), 10);  // the rule fired once
  calls.close(clip);
  calls.close(other);

  int copy = calls.open(tree.at("drive/clip.mov").string(), O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(copy, -ENOENT);  // no folder: the real call answers
  tree.makeFolder("drive");
  copy = calls.open(tree.at("drive/clip.mov").string(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(calls.write(copy, "x", 1), -ENOSPC);
  // Positioned writes fall under the same rule as plain ones.
  EXPECT_EQ(calls.pwrite(copy, "x", 1, 0), -ENOSPC);
  calls.close(copy);
  // The open created the file, but neither write got through to it, so it is still empty.
  EXPECT_EQ(fs::file_size(tree.at("drive/clip.mov")), 0u);
}

TEST(FaultInjectingFileCalls, OpenDirectRefusedOnlyForDirectOpens) {
  testing::TempTree tree;
  tree.writeFile("clip.mov", std::string(4096, 'x'));
  FaultInjectingFileCalls calls;
  // The empty path part matches any path, so the O_DIRECT flag alone decides which of the opens
  // below fails.
  calls.add({Operation::openDirect, "", EINVAL});
  std::string path = tree.at("clip.mov").string();

  EXPECT_EQ(calls.open(path, O_RDONLY | O_DIRECT), -EINVAL);
  int fd = calls.open(path, O_RDONLY);
  ASSERT_GE(fd, 0);
  calls.close(fd);
  // A direct open is counted twice, once as an open and once as a direct open; the plain one is
  // counted only as an open.
  EXPECT_EQ(calls.count(Operation::open), 2);
  EXPECT_EQ(calls.count(Operation::openDirect), 1);
}

TEST(FaultInjectingFileCalls, RenamesAndLinksConcernTheTarget) {
  testing::TempTree tree;
  tree.writeFile("card/a.mov", "a");
  tree.writeFile("card/b.mov", "b");
  FaultInjectingFileCalls calls;
  calls.add({Operation::rename, "/drive/", EXDEV});
  calls.add({Operation::renameNoReplace, "", EINVAL});
  calls.add({Operation::renameExchange, "b.mov", EINVAL});
  calls.add({Operation::link, "", EPERM});
  calls.add({Operation::unlink, "b.mov", EBUSY});
  calls.add({Operation::stat, "b.mov", ENOENT});
  calls.add({Operation::statvfs, "", EIO});

  // The drive folder is never made, so a real rename would answer ENOENT. Getting EXDEV shows that
  // the rule on the target path answered first.
  EXPECT_EQ(calls.rename(tree.at("card/a.mov").string(), tree.at("drive/a.mov").string()), -EXDEV);
  // Neither path contains "/drive/", so this rename really happens, and c.mov is the source for
  // the calls that follow.
  EXPECT_EQ(calls.rename(tree.at("card/a.mov").string(), tree.at("card/c.mov").string()), 0);
  EXPECT_EQ(calls.renameNoReplace(tree.at("card/c.mov").string(), tree.at("card/d.mov").string()),
            -EINVAL);
  // The rule names b.mov, which is the second path here; the first one, c.mov, does not match it.
  EXPECT_EQ(calls.renameExchange(tree.at("card/c.mov").string(), tree.at("card/b.mov").string()),
            -EINVAL);
  // The refused exchange did not trade the contents.
  EXPECT_EQ(tree.readFile("card/b.mov"), "b");
  EXPECT_EQ(calls.link(tree.at("card/c.mov").string(), tree.at("card/d.mov").string()), -EPERM);
  // Unlink and stat have a single path, so the rule is matched against that one.
  EXPECT_EQ(calls.unlink(tree.at("card/b.mov").string()), -EBUSY);
  EXPECT_EQ(calls.unlink(tree.at("card/c.mov").string()), 0);
  struct stat info {};
  EXPECT_EQ(calls.stat(tree.at("card/b.mov").string(), &info), -ENOENT);
  EXPECT_EQ(calls.stat(tree.at("card").string(), &info), 0);
  struct statvfs space {};
  EXPECT_EQ(calls.statvfs(tree.path().string(), &space), -EIO);
  // These checks ask the system directly and bypass the rules: b.mov is still on disk although the
  // injected stat reported it missing.
  EXPECT_TRUE(fs::exists(tree.at("card/b.mov")));
  EXPECT_FALSE(fs::exists(tree.at("card/c.mov")));
}

TEST(FaultInjectingFileCalls, SetFlagsAndFsyncFailures) {
  testing::TempTree tree;
  FaultInjectingFileCalls calls;
  // Each of the three rules fires once, so every failing call below is repeated and must then
  // reach the real file.
  calls.add({Operation::setFlags, "", EINVAL, 0, 1});
  calls.add({Operation::fsync, "copy.mov", EIO, 0, 1});
  calls.add({Operation::fdatasync, "copy.mov", EIO, 0, 1});
  int fd = calls.open(tree.at("copy.mov").string(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Reading the flags is an operation of its own and is untouched by the rule for setting them.
  int flags = calls.getFlags(fd);
  ASSERT_GE(flags, 0);
  EXPECT_EQ(calls.setFlags(fd, flags), -EINVAL);
  EXPECT_EQ(calls.setFlags(fd, flags), 0);
  EXPECT_EQ(calls.fsync(fd), -EIO);
  EXPECT_EQ(calls.fsync(fd), 0);
  // The two kinds of sync are matched separately: the fsync rule is already spent, yet the first
  // fdatasync still fails.
  EXPECT_EQ(calls.fdatasync(fd), -EIO);
  EXPECT_EQ(calls.fdatasync(fd), 0);
  calls.close(fd);
}

// The real calls, writing down the name of every call that reaches them.
class RecordingFileCalls : public FileCalls {
 public:
  // Names in the order of arrival. Calls that the base class makes on itself land here too,
  // because they go through the same virtual methods.
  std::vector<std::string> made;

  int open(const std::string& path, int flags, mode_t mode) override {
    made.push_back("open");
    // The qualified name skips virtual dispatch; a plain call to open would come back to this
    // override without end. The other overrides forward the same way.
    return FileCalls::open(path, flags, mode);
  }
  int close(int fd) override {
    made.push_back("close");
    return FileCalls::close(fd);
  }
  ssize_t read(int fd, void* buffer, size_t count) override {
    made.push_back("read");
    return FileCalls::read(fd, buffer, count);
  }
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    made.push_back("pread");
    return FileCalls::pread(fd, buffer, count, offset);
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    made.push_back("write");
    return FileCalls::write(fd, buffer, count);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
    made.push_back("pwrite");
    return FileCalls::pwrite(fd, buffer, count, offset);
  }
  int fsync(int fd) override {
    made.push_back("fsync");
    return FileCalls::fsync(fd);
  }
  int fdatasync(int fd) override {
    made.push_back("fdatasync");
    return FileCalls::fdatasync(fd);
  }
  int fsyncFolder(const std::string& path) override {
    // Noting the name before forwarding puts it ahead of the open, fsync and close that the base
    // version makes.
    made.push_back("fsyncFolder");
    return FileCalls::fsyncFolder(path);
  }
  int mkdir(const std::string& path, mode_t mode) override {
    made.push_back("mkdir");
    return FileCalls::mkdir(path, mode);
  }
  int rmdir(const std::string& path) override {
    made.push_back("rmdir");
    return FileCalls::rmdir(path);
  }
  int unlink(const std::string& path) override {
    made.push_back("unlink");
    return FileCalls::unlink(path);
  }
  int rename(const std::string& from, const std::string& to) override {
    made.push_back("rename");
    return FileCalls::rename(from, to);
  }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    made.push_back("renameNoReplace");
    return FileCalls::renameNoReplace(from, to);
  }
  int renameExchange(const std::string& from, const std::string& to) override {
    made.push_back("renameExchange");
    return FileCalls::renameExchange(from, to);
  }
  int link(const std::string& from, const std::string& to) override {
    made.push_back("link");
    return FileCalls::link(from, to);
  }
  int stat(const std::string& path, struct stat* result) override {
    made.push_back("stat");
    return FileCalls::stat(path, result);
  }
  int lstat(const std::string& path, struct stat* result) override {
    made.push_back("lstat");
    return FileCalls::lstat(path, result);
  }
  int fstat(int fd, struct stat* result) override {
    made.push_back("fstat");
    return FileCalls::fstat(fd, result);
  }
  int statvfs(const std::string& path, struct statvfs* result) override {
    made.push_back("statvfs");
    return FileCalls::statvfs(path, result);
  }
  int getFlags(int fd) override {
    made.push_back("getFlags");
    return FileCalls::getFlags(fd);
  }
  int setFlags(int fd, int flags) override {
    made.push_back("setFlags");
    return FileCalls::setFlags(fd, flags);
  }
  int fadvise(int fd, off_t offset, off_t length, int advice) override {
    made.push_back("fadvise");
    return FileCalls::fadvise(fd, offset, length, advice);
  }
  int syncFileRange(int fd, off_t offset, off_t length, unsigned flags) override {
    made.push_back("syncFileRange");
    return FileCalls::syncFileRange(fd, offset, length, flags);
  }
  int ftruncate(int fd, off_t length) override {
    made.push_back("ftruncate");
    return FileCalls::ftruncate(fd, length);
  }
  int futimens(int fd, const timespec times[2]) override {
    made.push_back("futimens");
    return FileCalls::futimens(fd, times);
  }
};

// Injection stacks on any calls, so every call must reach the wrapped ones.
TEST(FaultInjectingFileCalls, EveryCallReachesTheWrappedCalls) {
  testing::TempTree tree;
  RecordingFileCalls recording;
  FaultInjectingFileCalls calls(recording);
  std::string file = tree.at("file.mov").string();
  std::string folder = tree.at("folder").string();
  struct stat info {};
  struct statvfs space {};
  char buffer[4];

  int fd = calls.open(file, O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(calls.write(fd, "ab", 2), 2);
  // Writes at offset 2 without moving the file position, which the plain write left after "ab".
  EXPECT_EQ(calls.pwrite(fd, "cd", 2, 2), 2);
  // A positioned read leaves the position alone too, so the next plain read still starts at 2 and
  // finds the last two of four bytes.
  EXPECT_EQ(calls.pread(fd, buffer, 4, 0), 4);
  EXPECT_EQ(calls.read(fd, buffer, 4), 2);  // after "ab", where write left the offset
  EXPECT_EQ(calls.fsync(fd), 0);
  EXPECT_EQ(calls.fdatasync(fd), 0);
  EXPECT_EQ(calls.fstat(fd, &info), 0);
  // Two bytes from each of the writes.
  EXPECT_EQ(info.st_size, 4);
  int flags = calls.getFlags(fd);
  EXPECT_GE(flags, 0);
  EXPECT_EQ(calls.setFlags(fd, flags), 0);
  EXPECT_EQ(calls.fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  EXPECT_EQ(calls.syncFileRange(fd, 0, 0, SYNC_FILE_RANGE_WRITE), 0);
  EXPECT_EQ(calls.ftruncate(fd, 1), 0);
  // UTIME_OMIT leaves both timestamps as they are, so the call is made without changing the file.
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  EXPECT_EQ(calls.futimens(fd, times), 0);
  EXPECT_EQ(calls.close(fd), 0);
  EXPECT_EQ(calls.mkdir(folder, 0755), 0);
  EXPECT_EQ(calls.fsyncFolder(folder), 0);
  EXPECT_EQ(calls.rmdir(folder), 0);
  EXPECT_EQ(calls.stat(file, &info), 0);
  EXPECT_EQ(calls.lstat(file, &info), 0);
  EXPECT_EQ(calls.statvfs(file, &space), 0);
  // The following names form a chain: the second link is moved twice, trades places with the
  // original and is finally removed. Each step needs the name left by the one before.
  EXPECT_EQ(calls.link(file, file + ".link"), 0);
  EXPECT_EQ(calls.renameNoReplace(file + ".link", file + ".moved"), 0);
  EXPECT_EQ(calls.rename(file + ".moved", file + ".again"), 0);
  EXPECT_EQ(calls.renameExchange(file + ".again", file), 0);
  EXPECT_EQ(calls.unlink(file + ".again"), 0);

  // fsyncFolder's own open, fsync and close stay inside the wrapped fsyncFolder.
  const std::vector<std::string> expected = {
      "open",      "write",           "pwrite",   "pread",          "read",        "fsync",
      "fdatasync", "fstat",           "getFlags", "setFlags",       "fadvise",     "syncFileRange",
      "ftruncate", "futimens",        "close",    "mkdir",          "fsyncFolder", "open",
      "fsync",     "close",           "rmdir",    "stat",           "lstat",       "statvfs",
      "link",      "renameNoReplace", "rename",   "renameExchange", "unlink"};
  // Comparing the whole list checks order and number as well: a call forwarded twice, or answered
  // without the wrapped calls, would change it.
  EXPECT_EQ(recording.made, expected);
}

}  // namespace
}  // namespace ardentwick
