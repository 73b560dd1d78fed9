/*
 * Checks which paths a folder scan returns, in what order, and how it fails. The junk rule is
 * tested on names alone; the other tests build a real tree on disk, scan it and compare the list
 * with one built alongside the tree. The fixture writes a fresh card for each of its tests and
 * works out the expected sizes and times by the same arithmetic that set them. Scans that need
 * fewer privileges or fewer descriptors run in a child process, which reports through its exit
 * code.
 */
#include "engine/sources/source_scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "tests/support/child_process.h"
#include "tests/support/dropped_user.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kDecomposedE = "e\xCC\x81";  // "e" + U+0301

// Keeps the order, so comparing the result checks the sort as well as the set of files.
std::vector<std::string> pathsOf(const std::vector<SourceFile>& files) {
  std::vector<std::string> paths;
  for (const SourceFile& file : files) paths.push_back(file.relativePath);
  return paths;
}

// A leading "._" is enough by itself, even with nothing after it; the other junk names must match
// whole. Near misses such as ".Trashes2" must not match, or real files would drop out of a scan.
TEST(SourceScanner, IsJunk) {
  struct Case {
    const char* name;
    bool junk;
  };
  const Case cases[] = {
      {".DS_Store", true},
      {".Spotlight-V100", true},
      {".fseventsd", true},
      {".Trashes", true},
      {".TemporaryItems", true},
      {".apdisk", true},
      {".DocumentRevisions-V100", true},
      {"._x", true},
      {"._", true},
      {"._Clips", true},
      {".ds_store", false},  // case-sensitive
      {".DS_STORE", false},
      {".trashes", false},
      {"x._y", false},
      {"_._x", false},
      {".Trashes2", false},
      {"Trashes", false},
      {".", false},
      {"", false},
      {"A001C001.MXF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SourceScanner::isJunk(c.name), c.junk);
  }
}

// A card with junk, links, a FIFO, a decomposed name and mixed-case names.
class SourceScannerTree : public ::testing::Test {
 protected:
  static constexpr std::int64_t kBaseSeconds = 1714555815;  // 2024-05-01T09:30:15Z

  void SetUp() override {
    // A junk folder must be pruned with its contents: "inside.mov" is not a junk name in itself,
    // only its parent is.
    for (const char* junk : {"._x", ".DS_Store", ".Trashes/501/deleted.mov", "._Clips/inside.mov",
                             "DCIM/.fseventsd/0000", "DCIM/100CANON/._IMG_0001.CR3",
                             ".Spotlight-V100/Store-V2/index"}) {
      m_tree.writeFile(root() / junk, "junk");
    }
    // Listed, in the order the scan must return them: by code points of the composed name.
    // clang-format off
    m_expectedPaths = {
        ".DS_STORE", ".trashes",
        "A.mov", "A/x", "A_x",
        "Clip/1.mov", "Clip1.mov",
        "DCIM/100CANON/IMG_0001.CR3",
        "Z.MOV", "a.mov", "b.mov", "f.mov", "x._y",
        kDecomposedE + ".mov",  // U+00E9 after every ASCII letter
    };
    // clang-format on
    // Written in another order, so that the order of the folder does not decide.
    std::vector<std::string> writeOrder(m_expectedPaths.rbegin(), m_expectedPaths.rend());
    // Each file gets its own size, so a size paired with the wrong path shows up. The last
    // expected path is written first with 100 bytes; ".DS_STORE", the first of 14, is written last
    // with 113.
    for (size_t i = 0; i < writeOrder.size(); ++i) {
      m_tree.writeFileOfSize(root() / writeOrder[i], 100 + i, i);
    }
    for (size_t i = 0; i < m_expectedPaths.size(); ++i) {
      m_tree.setModified(root() / m_expectedPaths[i], kBaseSeconds + static_cast<long>(i),
                         123456789);
    }
    // Following these links would list "a.mov" and the files under DCIM a second time. The
    // dangling one must be passed over without an error.
    m_tree.makeSymlink(root() / "link.mov", "a.mov");
    m_tree.makeSymlink(root() / "linked-folder", "DCIM");
    m_tree.makeSymlink(root() / "dangling", "nowhere");
    // A plain open of a FIFO for reading waits for a writer, so a scan that opened it that way
    // would hang here.
    m_tree.makeFifo(root() / "fifo");
    m_tree.makeFolder(root() / "Empty/Deeper");
  }

  fs::path root() const { return m_tree.at("card"); }

  std::vector<SourceFile> expectedFiles() const {
    std::vector<std::string> writeOrder(m_expectedPaths.rbegin(), m_expectedPaths.rend());
    std::vector<SourceFile> files;
    for (size_t i = 0; i < m_expectedPaths.size(); ++i) {
      size_t written = writeOrder.size() - 1 - i;
      // The 123456789 ns set on disk become 123456 µs: the rest is cut off, not rounded up to
      // 123457.
      Date modified = Date{seconds{kBaseSeconds + static_cast<long>(i)}} + microseconds{123456};
      files.push_back(
          SourceFile{m_expectedPaths[i], static_cast<std::int64_t>(100 + written), modified});
    }
    return files;
  }

  testing::TempTree m_tree;
  // Whole paths are compared, separator included: "A.mov", "A/x" and "A_x" follow '.' (2E), '/'
  // (2F) and '_' (5F), so a folder's files can fall between two files that lie beside it.
  std::vector<std::string> m_expectedPaths;
};

TEST_F(SourceScannerTree, ScansExactlyTheRegularFilesInCanonicalOrder) {
  std::vector<SourceFile> files = SourceScanner::scan(root());
  EXPECT_EQ(pathsOf(files), m_expectedPaths);
  EXPECT_EQ(files, expectedFiles());
}

// The root may itself be a link, unlike the entries below it. Paths are relative to the root, so
// the result equals that of a direct scan.
TEST_F(SourceScannerTree, RootThroughASymbolicLink) {
  m_tree.makeSymlink("card-link", "card");
  EXPECT_EQ(SourceScanner::scan(m_tree.at("card-link")), expectedFiles());
  EXPECT_EQ(SourceScanner::scan(m_tree.at("card-link/")), expectedFiles());
}

TEST_F(SourceScannerTree, UnreadableSubfolderMakesTheScanThrow) {
  // Control: the dropped user can scan the whole card, and junk it cannot read is never read.
  ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root() / ".Trashes").c_str(), 0), 0);
  // Permission bits do not hold back root, hence the dropped user. Exit codes: 0 for the expected
  // list, 1 for another list, 10 for EACCES, 11 for another POSIX error.
  auto scanAsDroppedUser = [this]() {
    return testing::runAsDroppedUser([this]() {
      try {
        return SourceScanner::scan(root()) == expectedFiles() ? 0 : 1;
      } catch (const PosixError& error) {
        return error.code() == EACCES ? 10 : 11;
      }
    });
  };
  EXPECT_EQ(scanAsDroppedUser(), 0);

  // This folder is not junk, so the scan must report the error instead of returning a shorter list
  // as if it were complete.
  ASSERT_EQ(::chmod((root() / "DCIM/100CANON").c_str(), 0), 0);
  EXPECT_EQ(scanAsDroppedUser(), 10);
}

TEST(SourceScanner, MissingOrBrokenRootThrows) {
  testing::TempTree tree;
  tree.makeSymlink("dangling", "nowhere");
  tree.writeFile("file.mov", "x");
  struct Case {
    const char* root;
    int error;
  };
  const Case cases[] = {
      {"missing", ENOENT},
      {"missing/deeper", ENOENT},
      {"dangling", ENOENT},
      {"file.mov", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    try {
      SourceScanner::scan(tree.at(c.root));
      ADD_FAILURE() << "no error";
    } catch (const PosixError& error) {
      EXPECT_EQ(error.code(), c.error);
    }
  }
}

TEST(SourceScanner, EmptyAndJunkOnlyFoldersGiveNothing) {
  testing::TempTree tree;
  tree.makeFolder("empty");
  tree.writeFile("junk/.DS_Store", "x");
  tree.writeFile("junk/._IMG_0001.JPG", "x");
  tree.makeFolder("junk/.Trashes/501");
  EXPECT_TRUE(SourceScanner::scan(tree.at("empty")).empty());
  EXPECT_TRUE(SourceScanner::scan(tree.at("junk")).empty());
}

// A card 1,200 folders deep scans with the open-file limit at 256: the walk holds a few
// descriptors, not one per level, and keeps its pruning and link rules at every depth. Side
// folders near the top are listed after the deep chain has closed their parents, so those
// parents are opened again.
TEST(SourceScanner, DeepTreeScansUnderASmallOpenFileLimit) {
  constexpr int kDepth = 1200;
  testing::TempTree tree;
  const fs::path root = tree.makeFolder("card");
  std::vector<std::string> expected;
  auto writeIn = [](int folder, const char* name) {
    int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << name;
    ASSERT_EQ(::write(file, "x", 1), 1);
    ::close(file);
  };
  // The caller owns the returned descriptor, which is -1 if the folder could not be opened. EXPECT
  // is used because a fatal ASSERT cannot leave a function that returns a value.
  auto enter = [](int folder, const char* name) {
    EXPECT_EQ(::mkdirat(folder, name, 0755), 0) << name;
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  };
  std::string relative;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 1; level <= kDepth; ++level) {
    if (level <= 20) {
      int side = enter(fd, "s");
      writeIn(side, "f.mov");
      ::close(side);
      expected.push_back(relative + "s/f.mov");
    }
    if (level == 700) {
      int junk = enter(fd, "._junk");
      writeIn(junk, "hidden.mov");
      ::close(junk);
    }
    // If followed, this link to the parent would lead the walk back up and round again.
    if (level == 900) {
      ASSERT_EQ(::symlinkat("..", fd, "loop"), 0);
    }
    int next = enter(fd, "d");
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
    relative += "d/";
  }
  writeIn(fd, "clip.mov");
  ::close(fd);
  expected.push_back(relative + "clip.mov");
  // The clip under 1,200 "d/" now comes first and the top "s/f.mov" last, as 'd' sorts before 's'.
  std::sort(expected.begin(), expected.end());  // ASCII: byte order is the canonical order

  // The limit applies to a whole process, and an unprivileged one cannot raise a lowered hard
  // limit again, so it is set in a child. Exit codes: 1 for a wrong list, 2 for a scan error, 3 if
  // the limit could not be set.
  std::optional<int> code = testing::runInChild(
      [&] {
        rlimit limit{256, 256};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
        try {
          return pathsOf(SourceScanner::scan(root)) == expected ? 0 : 1;
        } catch (const PosixError& error) {
          std::fprintf(stderr, "%s\n", error.detail().c_str());
          return 2;
        }
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);

  // Removed deepest first, climbing back through "..": a removal holding a folder open per
  // level could run out of descriptors too.
  fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= kDepth && fd >= 0; ++level) {
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::unlinkat(fd, "clip.mov", 0);
  // Each round steps up to the parent and removes the "d" just left, which is empty by then. Files
  // go before folders because only an empty folder can be removed. Many levels lack the side
  // entries; those calls fail and their results are ignored.
  for (int level = kDepth; level >= 1; --level) {
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    ASSERT_GE(fd, 0);
    for (const char* file : {"s/f.mov", "._junk/hidden.mov", "loop"}) ::unlinkat(fd, file, 0);
    for (const char* folder : {"s", "._junk", "d"}) ::unlinkat(fd, folder, AT_REMOVEDIR);
  }
  ::close(fd);
  EXPECT_TRUE(testing::namesIn(root).empty());
}

TEST(SourceScanner, ComposedAndDecomposedNamesBothListedInByteOrder) {
  testing::TempTree tree;
  tree.writeFile("card/\xC3\xA9.mov", "composed");
  tree.writeFile("card/" + kDecomposedE + ".mov", "decomposed");
  tree.writeFile("card/f.mov", "f");
  tree.writeFile("card/\xFF.mov", "invalid");  // an invalid byte sorts as U+FFFD
  // By raw bytes the decomposed name (65) would come before "f.mov" (66); its composed form U+00E9
  // puts it after. The two spellings are equal once composed, so their own bytes decide: 65 before
  // C3.
  EXPECT_EQ(pathsOf(SourceScanner::scan(tree.at("card"))),
            (std::vector<std::string>{"f.mov", kDecomposedE + ".mov", "\xC3\xA9.mov", "\xFF.mov"}));
}

}  // namespace
}  // namespace ardentwick
