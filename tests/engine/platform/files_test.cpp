/*
 * Covers the file helpers that sit on top of the replaceable system calls: exclusive creation,
 * atomic replacement, bounded reads, folder listing, existence checks and walks that refuse links.
 * Depending on the helper, a failure arrives as a PosixError, a negated errno, an empty optional
 * or an empty answer, and the tests pin down which. Error paths are driven by passing in a calls
 * object that fails or shortens chosen operations. Many tests finish by listing the folder, which
 * shows whether a temporary or half-written file stayed behind.
 */
#include "engine/platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using Operation = FaultInjectingFileCalls::Operation;

// Expects `call` to throw PosixError with this errno.
template <typename Call>
void expectPosixError(Call call, int code) {
  // Only PosixError is caught. Any other exception leaves this helper and fails the test by
  // itself.
  try {
    call();
    // Reached only when the call returned normally; it records the failure and lets the test go
    // on.
    ADD_FAILURE() << "no error, expected " << std::strerror(code);
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), code) << error.detail();
  }
}

// Real calls that write at most three bytes at a time and count the descriptors they close.
class TrickleFileCalls : public FileCalls {
 public:
  ssize_t write(int fd, const void* buffer, size_t count) override {
    // A write may legally accept fewer bytes than it was given, so a caller that ignores the
    // returned count would lose the rest.
    return FileCalls::write(fd, buffer, std::min<size_t>(count, 3));
  }
  int close(int fd) override {
    ++closed;
    return FileCalls::close(fd);
  }
  // Counts closes made through this object; a descriptor closed directly with the system call
  // would not show up.
  int closed = 0;
};

TEST(PosixError, CarriesCallPathAndErrno) {
  PosixError error("open", "/media/CARD/clip.mov", ENOENT);
  // The short message is the errno text alone; the call and the path appear only in the detail.
  EXPECT_STREQ(error.what(), std::strerror(ENOENT));
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(error.call(), "open");
  EXPECT_EQ(error.path(), fs::path("/media/CARD/clip.mov"));
  EXPECT_EQ(error.detail(), std::string("open /media/CARD/clip.mov: ") + std::strerror(ENOENT));
  EXPECT_STREQ(Cancelled().what(), "Stopped");
}

TEST(Files, WriteAllContinuesAfterShortWrites) {
  testing::TempTree tree;
  TrickleFileCalls calls;
  {
    int fd = calls.open(tree.at("out").string(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Takes over the descriptor and closes it at the end of the block, which is why the count and
    // the contents are checked after it.
    UniqueFd file(fd, calls);
    // The text is 12 bytes long, so at three bytes a time it takes four writes.
    files::writeAll(fd, "eleven bytes", tree.at("out"), calls);
  }
  EXPECT_EQ(calls.closed, 1);
  EXPECT_EQ(tree.readFile("out"), "eleven bytes");

  // A real error must end the loop with an exception instead of being taken for another short
  // write.
  expectPosixError([&] { files::writeAll(-1, "x", tree.at("out"), calls); }, EBADF);
}

TEST(Files, UniqueFdClosesOnceThroughItsSeam) {
  testing::TempTree tree;
  tree.writeFile("a", "a");
  TrickleFileCalls calls;
  {
    UniqueFd first(calls.open(tree.at("a").string(), O_RDONLY), calls);
    ASSERT_TRUE(first);
    // Moving has to empty the source; otherwise both objects would close the same number, which by
    // then might belong to another file.
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    UniqueFd third;
    third = std::move(second);
    // An explicit close returns the result and empties the object, so the second one has nothing
    // to do and answers 0.
    EXPECT_EQ(third.close(), 0);
    EXPECT_FALSE(third);
    EXPECT_EQ(third.close(), 0);
  }
  // Three objects, two explicit closes and the destructors add up to a single real close.
  EXPECT_EQ(calls.closed, 1);
}

TEST(Files, CreateExclusiveRefusesAnExistingName) {
  testing::TempTree tree;
  files::createExclusive(tree.at("report.mhl"), "new");
  EXPECT_EQ(tree.readFile("report.mhl"), "new");

  tree.writeFile("taken.mhl", "earlier");
  expectPosixError([&] { files::createExclusive(tree.at("taken.mhl"), "new"); }, EEXIST);
  // The refusal must come before anything is written or truncated.
  EXPECT_EQ(tree.readFile("taken.mhl"), "earlier");

  // A symbolic link at the name is not followed, even when it dangles.
  tree.makeSymlink("link.mhl", "elsewhere.mhl");
  expectPosixError([&] { files::createExclusive(tree.at("link.mhl"), "new"); }, EEXIST);
  // Following the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(tree.at("elsewhere.mhl")));

  expectPosixError([&] { files::createExclusive(tree.at("missing/report.mhl"), "new"); }, ENOENT);
}

TEST(Files, CreateExclusiveRemovesWhatItCouldNotFinish) {
  struct Case {
    const char* name;
    Operation operation;
    int error;
  };
  const Case cases[] = {
      {"write", Operation::write, ENOSPC},
      {"fsync", Operation::fsync, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that a leftover from one cannot disturb the next.
    testing::TempTree tree;
    FaultInjectingFileCalls calls;
    calls.add({c.operation, "", c.error});
    expectPosixError([&] { files::createExclusive(tree.at("report.pdf"), "bytes", calls); },
                     c.error);
    // The file already existed when the write or sync failed. Left behind, it would hold the name,
    // and a second attempt would be refused with EEXIST.
    EXPECT_TRUE(namesIn(tree.path()).empty());
  }
}

TEST(Files, NumberedName) {
  struct Case {
    const char* path;
    int number;
    const char* expected;
  };
  // The number goes in front of the last extension only, so archive.tar.gz becomes archive.tar
  // (3).gz. A leading dot does not begin an extension, so .hidden gets its number at the end.
  const Case cases[] = {
      {"/r/Day01_A-Cam_Card01.pdf", 2, "/r/Day01_A-Cam_Card01 (2).pdf"},
      {"/r/report.mhl", 13, "/r/report (13).mhl"},
      {"/r/archive.tar.gz", 3, "/r/archive.tar (3).gz"},
      {"/r/noextension", 2, "/r/noextension (2)"},
      {"/r/.hidden", 2, "/r/.hidden (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::numberedName(c.path, c.number), fs::path(c.expected));
  }
}

TEST(Files, ReplaceAtomicallyReplacesAndLeavesNoTemporaryFile) {
  testing::TempTree tree;
  fs::path record = tree.at("project.json");
  files::replaceAtomically(record, "first");
  EXPECT_EQ(tree.readFile("project.json"), "first");
  files::replaceAtomically(record, "second, longer");
  EXPECT_EQ(tree.readFile("project.json"), "second, longer");
  // Empty contents give an empty file; the record is not removed.
  files::replaceAtomically(record, "");
  EXPECT_EQ(tree.readFile("project.json"), "");
  EXPECT_EQ(namesIn(tree.path()), std::vector<std::string>{"project.json"});

  // A temporary name that happens to be taken is replaced by another one.
  FaultInjectingFileCalls calls;
  calls.add({Operation::open, "", EEXIST, 0, 3});
  files::replaceAtomically(record, "third", calls);
  // Three refused names and the one that worked. The opening done inside the folder sync stays in
  // the wrapped calls and is not counted here.
  EXPECT_EQ(calls.count(Operation::open), 4);
  EXPECT_EQ(tree.readFile("project.json"), "third");
  EXPECT_EQ(namesIn(tree.path()), std::vector<std::string>{"project.json"});
}

TEST(Files, ReplaceAtomicallyKeepsTheOldFileWhenItFails) {
  struct Case {
    const char* name;
    Operation operation;
    int error;
  };
  // The cases go through the steps up to and including the rename. Until that rename succeeds the
  // target has not been touched, so all of them must leave "old" in place.
  const Case cases[] = {
      {"temporary file", Operation::open, EACCES},
      {"write", Operation::write, ENOSPC},
      {"fsync", Operation::fsync, EIO},
      {"rename", Operation::rename, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    tree.writeFile("project.json", "old");
    FaultInjectingFileCalls calls;
    calls.add({c.operation, "", c.error});
    expectPosixError([&] { files::replaceAtomically(tree.at("project.json"), "new", calls); },
                     c.error);
    EXPECT_EQ(tree.readFile("project.json"), "old");
    // When the write, sync or rename fails, a temporary file already exists and has to be removed
    // again.
    EXPECT_EQ(namesIn(tree.path()), std::vector<std::string>{"project.json"});
  }
}

// Written in pieces, the target stays as it was until the commit renames the whole file over
// it; a replacement dropped before that, or failing in a piece, leaves no temporary file.
TEST(Files, FileReplacementInPiecesReplacesOnlyOnCommit) {
  testing::TempTree tree;
  tree.writeFile("project.json", "old");
  {
    // The block makes the destructor run before the checks that follow it.
    files::FileReplacement replacement(tree.at("project.json"));
    replacement.write("new, ");
    replacement.write("in pieces");
    // The pieces have gone to a temporary file so far, so a reader of the target still sees the
    // old contents in full.
    EXPECT_EQ(tree.readFile("project.json"), "old");
    replacement.commit();
  }
  EXPECT_EQ(tree.readFile("project.json"), "new, in pieces");
  EXPECT_EQ(namesIn(tree.path()), std::vector<std::string>{"project.json"});

  {
    // Leaving the block without a commit is the way to abandon a replacement; the destructor
    // clears up.
    files::FileReplacement dropped(tree.at("project.json"));
    dropped.write("never committed");
  }
  EXPECT_EQ(tree.readFile("project.json"), "new, in pieces");
  EXPECT_EQ(namesIn(tree.path()), std::vector<std::string>{"project.json"});

  FaultInjectingFileCalls calls;
  // Lets one write through and fails the next, so the error strikes when part of the contents is
  // already written.
  calls.add({Operation::write, "", ENOSPC, 1, 1});
  files::FileReplacement failing(tree.at("project.json"), calls);
  failing.write("first piece");
  expectPosixError([&] { failing.write("second piece"); }, ENOSPC);
  // The object is still alive here, so it was the failed write, not the destructor, that removed
  // the temporary file.
  EXPECT_EQ(namesIn(tree.path()), std::vector<std::string>{"project.json"});
  // The rule is used up by now, yet the commit still fails. A caller that swallowed the write
  // error therefore cannot put half a file in place.
  expectPosixError([&] { failing.commit(); }, EBADF);
  EXPECT_EQ(tree.readFile("project.json"), "new, in pieces");
}

TEST(Files, ReplaceAtomicallySyncsTheFolder) {
  testing::TempTree tree;
  FaultInjectingFileCalls calls;
  files::replaceAtomically(tree.at("settings.json"), "{}", calls);
  // One sync for the contents of the new file and one for the folder entry that the rename
  // changed.
  EXPECT_EQ(calls.count(Operation::fsync), 1);
  EXPECT_EQ(calls.count(Operation::fsyncFolder), 1);

  // A folder that cannot be synced is no failure; a failing one is, after the rename.
  calls.add({Operation::fsyncFolder, "", EINVAL, 0, 1});
  files::replaceAtomically(tree.at("settings.json"), "{1}", calls);
  // The EINVAL rule was spent by the previous call, so this replacement meets EIO. Unlike the
  // failures before the rename, this error does not mean that the old contents are still there.
  calls.add({Operation::fsyncFolder, "", EIO, 0, 1});
  expectPosixError([&] { files::replaceAtomically(tree.at("settings.json"), "{2}", calls); }, EIO);
  EXPECT_EQ(tree.readFile("settings.json"), "{2}");
  EXPECT_EQ(namesIn(tree.path()), std::vector<std::string>{"settings.json"});
}

TEST(Files, SyncFolderToleratesOnlyUnsupportedFolderSync) {
  testing::TempTree tree;
  files::syncFolder(tree.path());
  expectPosixError([&] { files::syncFolder(tree.at("missing")); }, ENOENT);

  struct Case {
    int error;
    bool tolerated;
  };
  // The tolerated codes say that folders cannot be synced in this place. EIO or ENOSPC can mean
  // that a rename did not reach the disk, so those must come out.
  const Case cases[] = {
      {EINVAL, true}, {EOPNOTSUPP, true}, {ENOTSUP, true}, {ENOSYS, true},
      {EIO, false},   {EROFS, false},     {ENOSPC, false}, {EACCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    // The predicate and syncFolder are held to the same table, so the two cannot drift apart.
    EXPECT_EQ(files::folderSyncUnsupported(c.error), c.tolerated);
    FaultInjectingFileCalls calls;
    calls.add({Operation::fsyncFolder, "", c.error});
    if (c.tolerated) {
      EXPECT_NO_THROW(files::syncFolder(tree.path(), calls));
    } else {
      expectPosixError([&] { files::syncFolder(tree.path(), calls); }, c.error);
    }
  }
}

TEST(Files, ReadFile) {
  testing::TempTree tree;
  std::string bytes(200000, 'x');
  // A zero byte in the middle would cut the text short at 123456 if any step treated it as a C
  // string.
  bytes[123456] = '\0';
  tree.writeFile("big", bytes);
  EXPECT_EQ(files::readFile(tree.at("big")), bytes);
  // The limit is inclusive: a file of exactly that size is read, and a limit one byte smaller is
  // an error.
  EXPECT_EQ(files::readFile(tree.at("big"), bytes.size()), bytes);
  try {
    files::readFile(tree.at("big"), bytes.size() - 1);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    // Being too long is an Error without an errno, since no system call failed. A caller that
    // catches PosixError alone would miss it.
    EXPECT_EQ(dynamic_cast<const PosixError*>(&error), nullptr) << error.what();
  }
  expectPosixError([&] { files::readFile(tree.at("missing")); }, ENOENT);
  expectPosixError([&] { files::readFile(tree.path()); }, EISDIR);
}

// A FIFO or a folder under the file's name answers at once with nothing; a file longer than
// the limit gives its first bytes and says it did not end there.
TEST(Files, ReadHeadTakesOnlyRegularFilesAndSaysWhetherTheyEnded) {
  testing::TempTree tree;
  tree.writeFile("small", "abc");
  tree.writeFile("exact", "abcd");
  tree.writeFile("long", std::string(300000, 'y'));
  ASSERT_EQ(::mkfifo(tree.at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    size_t limit;
    std::optional<std::pair<size_t, bool>> expected;  // length, whole
  };
  // A file exactly as long as the limit still counts as whole, so reaching the limit is not enough
  // to call it cut. With limit 0 no bytes are returned, and "small" is reported as not whole. The
  // "." row is the temporary folder itself.
  const Case cases[] = {
      {"small", 4, std::pair<size_t, bool>{3, true}},
      {"exact", 4, std::pair<size_t, bool>{4, true}},
      {"long", 4, std::pair<size_t, bool>{4, false}},
      {"long", 300000, std::pair<size_t, bool>{300000, true}},
      {"long", 299999, std::pair<size_t, bool>{299999, false}},
      {"small", 0, std::pair<size_t, bool>{0, false}},
      {"fifo", 4, std::nullopt},
      {"missing", 4, std::nullopt},
      {".", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
    std::optional<files::FileHead> head = files::readHead(tree.at(c.name), c.limit);
    // Must be a fatal check, because the lines below dereference both optionals.
    ASSERT_EQ(head.has_value(), c.expected.has_value());
    if (!head) continue;
    EXPECT_EQ(head->bytes.size(), c.expected->first);
    EXPECT_EQ(head->whole, c.expected->second);
  }
  EXPECT_EQ(files::readHead(tree.at("small"), 10)->bytes, "abc");
}

// A FIFO under the file's name would block a plain open until a writer came.
TEST(Files, ReadFileRefusesAFifoAtOnce) {
  testing::TempTree tree;
  const fs::path fifo = tree.makeFifo("project.json");
  // Run in a child process with a limit of 20 seconds, so that a blocked open shows up as a
  // missing exit code and does not stall the whole test run.
  std::optional<int> code = testing::runInChild(
      [&] {
        try {
          files::readFile(fifo);
          return 1;
        } catch (const PosixError& error) {
          // Exit code 0 means the expected refusal, 2 another errno, and 1 above that the read
          // returned normally.
          return error.code() == EINVAL ? 0 : 2;
        }
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "readFile hung on a FIFO";
  EXPECT_EQ(*code, 0);
}

// Below a project root every folder is reached without following a link; the root itself may
// be a link, and is never made.
TEST(Files, FoldersBelowARootAreNeverReachedThroughALink) {
  testing::TempTree tree;
  const fs::path root = tree.makeFolder("Show");
  const fs::path outside = tree.makeFolder("outside");
  // Bait: opening "link/f" below the root would find this file if the link were followed.
  tree.writeFile(outside / "f", "outside");
  tree.makeSymlink(root / "link", outside);
  tree.writeFile(root / "file", "a file");
  tree.writeFile(root / "a/f", "inside");
  tree.makeSymlink(root / "a/flink", root / "a/f");
  const fs::path viaLink = tree.makeSymlink("Show link", root);

  // The folder "a" already exists and is accepted; only "b" and "c" are new.
  files::makeFoldersBelow(root, root / "a/b/c");
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  // The root is given through a link here, and the new folders appear in the real one.
  files::makeFoldersBelow(viaLink, viaLink / "n/m");
  EXPECT_TRUE(fs::is_directory(root / "n/m"));
  // With nothing below the root to make, the call must simply return.
  files::makeFoldersBelow(root, root);

  struct Case {
    const char* name;
    fs::path root;
    fs::path folder;
    int error;
  };
  // A link on the way gives the same ENOTDIR as an ordinary file there. The error column serves
  // both helpers: makeFoldersBelow throws it and openBelow returns it negated.
  const Case cases[] = {
      {"a link on the way", root, root / "link/x", ENOTDIR},
      {"the folder itself a link", root, root / "link", ENOTDIR},
      {"a file on the way", root, root / "file/x", ENOTDIR},
      {"the root gone", tree.at("Gone"), tree.at("Gone/00_Docs"), ENOENT},
      {"not below the root", root, outside / "x", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectPosixError([&] { files::makeFoldersBelow(c.root, c.folder); }, c.error);
    // Adding "f" turns the folder itself into a step on the way, so a folder that is a link is
    // refused here as well.
    EXPECT_EQ(files::openBelow(c.root, c.folder / "f", O_RDONLY | O_CLOEXEC), -c.error);
  }
  // No folder was made on the far side of the link.
  EXPECT_EQ(namesIn(outside), std::vector<std::string>{"f"});
  EXPECT_FALSE(fs::exists(tree.at("Gone")));

  int fd = files::openBelow(root, root / "a/f", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A link as the last name gives ELOOP, not ENOTDIR, and is refused even though its target lies
  // below the root.
  EXPECT_EQ(files::openBelow(root, root / "a/flink", O_RDONLY | O_CLOEXEC), -ELOOP);
}

// Short reads are continued; the end of the file shortens the answer; a failed read gives none.
TEST(Files, PreadFullyReadsUntilTheEnd) {
  // Cuts reads to three bytes before the fault rules see them, so a rule counts the single pieces
  // and can strike in the middle of a longer read.
  class TrickleReads : public FaultInjectingFileCalls {
   public:
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
      return FaultInjectingFileCalls::pread(fd, buffer, std::min<size_t>(count, 3), offset);
    }
  };
  testing::TempTree tree;
  const fs::path file = tree.writeFile("file", "0123456789");
  TrickleReads calls;
  // Opened through the same object, since the read rule added later is matched by the path
  // remembered for this descriptor.
  UniqueFd fd(calls.open(file.string(), O_RDONLY), calls);
  ASSERT_TRUE(fd);
  std::string buffer(8, '.');
  // Bytes 1 to 8 arrive in pieces of three, three and two.
  EXPECT_EQ(files::preadFully(fd.get(), buffer.data(), 8, 1, calls), 8u);
  EXPECT_EQ(buffer, "12345678");
  EXPECT_EQ(files::preadFully(fd.get(), buffer.data(), 8, 6, calls), 4u);
  // Only the first four bytes are new; the rest of the buffer still holds the earlier read, so the
  // returned length has to be respected.
  EXPECT_EQ(buffer.substr(0, 4), "6789");
  // Starting exactly at the end is a successful read of nothing, which differs from the empty
  // optional of a failure.
  EXPECT_EQ(files::preadFully(fd.get(), buffer.data(), 8, 10, calls), 0u);
  // This offset does not fit in a signed 64-bit file offset.
  EXPECT_EQ(files::preadFully(fd.get(), buffer.data(), 8, UINT64_MAX - 2, calls), std::nullopt);
  // The first piece gets through and the second fails. Three bytes are then in the buffer, but the
  // answer is none and not a short count.
  calls.add({Operation::read, "file", EIO, 1, 1});
  EXPECT_EQ(files::preadFully(fd.get(), buffer.data(), 8, 0, calls), std::nullopt);
}

// Every name but "." and ".."; a descriptor handed in stays open and lists again the same; the
// quiet forms list nothing where the throwing ones throw.
TEST(Files, ListFolder) {
  testing::TempTree tree;
  tree.writeFile("folder/a", "");
  tree.makeFolder("folder/b");
  tree.makeSymlink("folder/c", "nowhere");
  const std::vector<std::string> expected = {"a", "b", "c"};
  // A file system may return names in any order, so both sides are compared sorted. The argument
  // is taken by value and can be changed freely.
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(files::listFolder(tree.at("folder"))), expected);
  EXPECT_EQ(sorted(files::listFolderQuietly(tree.at("folder"))), expected);

  int fd = ::open(tree.at("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Closes the descriptor at the end of the test, so the listings must leave that to it.
  UniqueFd folder(fd, systemFileCalls());
  EXPECT_EQ(sorted(files::listFolder(folder.get(), tree.at("folder"))), expected);
  // The descriptor's position was moved by the first listing; unless it is set back, this one
  // would come out empty.
  EXPECT_EQ(sorted(files::listFolderQuietly(folder.get())), expected);
  struct stat info {};
  // Succeeds only if the descriptor is still open and still refers to the folder.
  EXPECT_EQ(::fstatat(folder.get(), "b", &info, AT_SYMLINK_NOFOLLOW), 0);

  EXPECT_TRUE(files::listFolder(tree.makeFolder("empty")).empty());
  expectPosixError([&] { files::listFolder(tree.at("missing")); }, ENOENT);
  expectPosixError([&] { files::listFolder(tree.at("folder/a")); }, ENOTDIR);
  EXPECT_TRUE(files::listFolderQuietly(tree.at("missing")).empty());
  EXPECT_TRUE(files::listFolderQuietly(-1).empty());
  // The path given is a real folder, yet the call fails: the descriptor decides what is listed.
  expectPosixError([&] { files::listFolder(-1, tree.at("folder")); }, EBADF);
}

// What each existence helper says of each kind of place: links are followed only by the
// "Following" ones, and only the "OrThrow" ones let a failure other than "nothing there" out.
TEST(Files, ExistenceHelpersSayWhetherTheyFollowLinks) {
  testing::TempTree tree;
  tree.writeFile("file", "");
  tree.makeFolder("folder");
  tree.makeSymlink("link to folder", tree.at("folder"));
  tree.makeSymlink("dangling link", tree.at("nowhere"));
  struct Case {
    std::string name;
    bool existsNoFollow, existsFollowing, isFolderNoFollow, isFolderFollowing;
  };
  // A dangling link exists as a name but has nothing behind it, so only the helper that does not
  // follow finds it. Looking below a plain file gives ENOTDIR instead of ENOENT, and the throwing
  // helpers count that as nothing there too.
  const std::vector<Case> cases = {
      {"file", true, true, false, false},
      {"folder", true, true, true, true},
      {"link to folder", true, true, false, true},
      {"dangling link", true, false, false, false},
      {"nowhere", false, false, false, false},
      {"file/below a file", false, false, false, false},
  };
  for (const Case& c : cases) {
    const fs::path path = tree.at(c.name);
    EXPECT_EQ(files::existsNoFollow(path), c.existsNoFollow) << c.name;
    EXPECT_EQ(files::existsNoFollowOrThrow(path), c.existsNoFollow) << c.name;
    EXPECT_EQ(files::existsFollowing(path), c.existsFollowing) << c.name;
    EXPECT_EQ(files::isFolderNoFollow(path), c.isFolderNoFollow) << c.name;
    EXPECT_EQ(files::isFolderFollowing(path), c.isFolderFollowing) << c.name;
    EXPECT_EQ(files::isFolderFollowingOrThrow(path), c.isFolderFollowing) << c.name;
  }

  // A drive that fails to answer is not an empty place for the throwing helpers.
  class FailingLooks : public FileCalls {
   public:
    // Both looks are overridden, so a helper fails whether or not it follows links.
    int stat(const std::string&, struct stat*) override { return -EIO; }
    int lstat(const std::string&, struct stat*) override { return -EIO; }
  } failing;
  const fs::path folder = tree.at("folder");
  // The quiet helpers turn EIO into a plain false, so their false can also mean that the place
  // could not be examined. Code that must tell the two apart needs the throwing forms.
  EXPECT_FALSE(files::existsNoFollow(folder, failing));
  EXPECT_FALSE(files::existsFollowing(folder, failing));
  EXPECT_FALSE(files::isFolderNoFollow(folder, failing));
  EXPECT_FALSE(files::isFolderFollowing(folder, failing));
  expectPosixError([&] { files::existsNoFollowOrThrow(folder, failing); }, EIO);
  expectPosixError([&] { files::isFolderFollowingOrThrow(folder, failing); }, EIO);
}

}  // namespace
}  // namespace ardentwick
