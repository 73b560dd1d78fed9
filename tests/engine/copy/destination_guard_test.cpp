#include "engine/copy/destination_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/platform/paths.h"
#include "tests/engine/copy/copy_fixture.h"
#include "tests/support/mounts.h"

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

class DestinationGuardTest : public CopyFixture {
 protected:
  void expectDisconnected(const CopyEngine& engine, const CopyJob& job, const fs::path& folder) {
    try {
      run(engine, job);
      ADD_FAILURE() << "expected destinationDisconnected";
    } catch (const CopyFailure& failure) {
      EXPECT_EQ(failure, CopyFailure::destinationDisconnected(folder));
    }
  }

  static std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::int64_t deviceReadBytes() {
    std::istringstream lines(readText("/proc/self/io"));
    std::string key;
    std::int64_t value = 0;
    while (lines >> key >> value) {
      if (key == "read_bytes:") return value;
    }
    ADD_FAILURE() << "no read_bytes in /proc/self/io";
    return 0;
  }
};

TEST_F(DestinationGuardTest, ProjectRootMissing_EndsDisconnectedAndCreatesNothingAnywhere) {
  addTypicalCard();
  CopyJob job = makeJob({"drive1"});
  fs::path unplugged = m_tree.makeFolder("drive2");  // a mount folder without its drive
  job.destinations.push_back(unplugged / "Project" / kCardPath);

  expectDisconnected(CopyEngine(configuration()), job, job.destinations[1]);

  EXPECT_TRUE(tree(unplugged).empty());
  EXPECT_FALSE(fs::exists(job.destinations[0]));
}

// A drive pulled while copying: its mount folder stays behind on the system disk, and the run
// must stop instead of filling that folder.
TEST_F(DestinationGuardTest,
       DriveUnmountedLazilyMidCopy_EndsDisconnectedAndLeavesTheMountFolderEmpty) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
  struct Case {
    const char* name;
    bool driveIsTheProjectRoot;
    const char* beforeReading;  // unmount before this file is read
    bool afterFirstCopy;        // or: right after the first copy reached drive 1
    bool staleMountTable;       // the table still lists the drive: only its device tells
  };
  const Case cases[] = {
      {"between files", false, "EMPTY.XML", false, false},
      {"before the card folder is made, drive is the project root", true, "CLIP/A001C001.MOV",
       false, false},
      {"drive is the project root, mount table not updated", true, "CLIP/A001C001.MOV", false,
       true},
      {"between one drive's copy and the other's", false, nullptr, true, false},
  };
  addTypicalCard();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Mounts mounts;
    Mount drive = mounts.mountTmpfs(8 * 1024 * 1024);
    fs::path projectRoot = test.driveIsTheProjectRoot ? drive.path() : drive.path() / "Project";
    fs::create_directories(projectRoot);
    CopyJob job = makeJob({std::string("drive1-") + test.name});
    job.destinations.push_back(projectRoot / kCardPath);
    CopyEngine::Configuration configuration = this->configuration();
    if (test.staleMountTable) {
      configuration.mountTable =
          m_tree.writeFile("mountinfo-" + std::string(test.name), readText("/proc/self/mountinfo"));
    }
    configuration.beforeSourceRead = [&](const std::string& path) {
      if (test.beforeReading && path == test.beforeReading && drive.mounted()) drive.unmount();
    };
    configuration.afterFileWritten = [&](const fs::path& path) {
      if (test.afterFirstCopy && drive.mounted() &&
          path.string().find("drive1-") != std::string::npos) {
        drive.unmount();
      }
    };

    expectDisconnected(CopyEngine(configuration), job, job.destinations[1]);

    EXPECT_FALSE(drive.mounted());
    EXPECT_TRUE(tree(drive.path()).empty()) << "written onto the system disk";
    EXPECT_TRUE(partFiles(job.destinations[0]).empty());
    // A failure other than a cancellation keeps the card folders the run made.
    EXPECT_TRUE(fs::is_directory(job.destinations[0]));
  }
}

TEST_F(DestinationGuardTest, MountGoneFromTheMountTable_EndsDisconnected) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
  addTypicalCard();
  Mounts mounts;
  Mount drive = mounts.mountTmpfs(8 * 1024 * 1024);
  fs::path table = m_tree.writeFile("mountinfo", readText("/proc/self/mountinfo"));
  CopyJob job = makeJob({"drive1", drive.path()});
  CopyEngine::Configuration configuration = this->configuration();
  configuration.mountTable = table;
  // The folder and its device stay as they were; only the table says the mount has gone.
  configuration.beforeSourceRead = [&](const std::string& path) {
    if (path != m_files[1].relativePath) return;
    std::istringstream lines(readText(table));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" " + drive.path().string() + " ") == std::string::npos) kept += line + "\n";
    }
    m_tree.writeFile(table, kept);
  };

  expectDisconnected(CopyEngine(configuration), job, job.destinations[1]);

  expectGoodCopy(job.destinations[1], m_files[0]);
  EXPECT_TRUE(partFiles(job.destinations[1]).empty());
}

// The kernel's mount table marks its changes, so it is read again only after one, not for
// every copy: a card of many files opens it a few times at most (other tests on the machine
// may mount meanwhile), where each file's checks would read it several times.
TEST_F(DestinationGuardTest, KernelMountTable_IsReadAgainOnlyAfterAChange) {
  class TableOpens : public FaultInjectingFileCalls {
   public:
    int open(const std::string& path, int flags, mode_t mode) override {
      if (path == "/proc/self/mountinfo") ++m_opens;
      return FaultInjectingFileCalls::open(path, flags, mode);
    }
    std::atomic<int> m_opens{0};
  };
  constexpr int kFiles = 40;
  for (int file = 0; file < kFiles; ++file) addFile("F" + std::to_string(file) + ".JPG", 100, 1);
  CopyJob job = makeJob({"drive1", "drive2"});
  TableOpens calls;
  CopyEngine::Configuration configuration = this->configuration();
  configuration.fileCalls = &calls;
  ASSERT_EQ(configuration.mountTable, "/proc/self/mountinfo");

  ASSERT_TRUE(run(CopyEngine(configuration), job).verified());

  EXPECT_GE(calls.m_opens.load(), 1);
  EXPECT_LT(calls.m_opens.load(), kFiles / 2);
}

// A link inside a project where a day or card folder belongs (made by hand, or named by a
// crafted resume marker) could send the copies anywhere, the system disk among them: that
// drive receives nothing through it and its files fail, while the other drive is filled.
TEST_F(DestinationGuardTest, LinkWhereAFolderBelongs_ThatDriveReceivesNothingAndItsFilesFail) {
  struct Case {
    const char* name;
    std::string link;          // below drive 2's project root, pointing outside the drive
    bool resume;               // the job owns the card folder, as a resume marker makes it
    std::set<size_t> failing;  // files failing on drive 2
  };
  addTypicalCard();  // CLIP/A001C001.MOV, EMPTY.XML, CLIP/SUB/A001C002.MOV
  const std::string card = kCardPath;
  const Case cases[] = {
      {"day folder", "01_Footage/01_Captured/Day01_2024-05-01", false, {0, 1, 2}},
      {"card folder named by a marker", card, true, {0, 1, 2}},
      {"folder inside a resumed card folder", card + "/CLIP", true, {0, 2}},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ++number;
    CopyJob job = makeJob({"good" + std::to_string(number), "linked" + std::to_string(number)});
    // The outside folder even holds a copy with the card's bytes, which must not count.
    fs::path outside = m_tree.makeFolder("outside" + std::to_string(number));
    m_tree.writeFile(outside / "A001C001.MOV",
                     m_tree.readFile(cardRoot() / m_files[0].relativePath));
    const std::vector<std::string> before = treeOf(outside);
    fs::path link = m_tree.at(fs::path("linked" + std::to_string(number)) / "Project" / test.link);
    m_tree.makeFolder(link.parent_path());
    m_tree.makeSymlink(link, outside);
    if (test.resume) {
      job.resume = true;
      job.ownFolders.insert(paths::standardize(job.destinations[1]).string());
    }

    CardCopyResult result = run(job);

    for (size_t index = 0; index < m_files.size(); ++index) {
      SCOPED_TRACE(m_files[index].relativePath);
      const FileResult& file = result.files[index];
      expectGoodCopy(job.destinations[0], m_files[index]);
      if (test.failing.count(index) != 0) {
        EXPECT_EQ(file.failedDestinations, std::vector<fs::path>{job.destinations[1]});
        EXPECT_EQ(file.problems.at(job.destinations[1]), FileProblem::writeFailed);
      } else {
        EXPECT_TRUE(file.failedDestinations.empty());
        expectGoodCopy(job.destinations[1], m_files[index]);
      }
    }
    EXPECT_EQ(treeOf(outside), before);
  }
}

TEST_F(DestinationGuardTest, FullDrive_FailsTheFilesThatDoNotFitOnThatDriveOnly) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
  SourceFile big = addFile("BIG.MOV", 256 * 1024, 1);
  SourceFile small = addFile("SMALL.XML", 1000, 2);
  Mounts mounts;
  Mount drive = mounts.mountTmpfs(64 * 1024);
  CopyJob job = makeJob({"drive1", drive.path()});

  CardCopyResult result = run(job);

  EXPECT_EQ(result.failedFiles(), std::vector<std::string>{big.relativePath});
  EXPECT_EQ(result.files[0].failedDestinations, std::vector<fs::path>{job.destinations[1]});
  EXPECT_EQ(result.files[0].problems.at(job.destinations[1]), FileProblem::writeFailed);
  expectGoodCopy(job.destinations[0], big);
  expectGoodCopy(job.destinations[0], small);
  expectGoodCopy(job.destinations[1], small);
  EXPECT_FALSE(fs::exists(job.destinations[1] / big.relativePath));
  EXPECT_TRUE(partFiles(job.destinations[1]).empty());
}

// The read-back reaches the device, whether the copy was read directly or through a cache
// that was emptied of it first.
TEST_F(DestinationGuardTest, ReadBackOnExt4_ReadsTheCopiesFromTheDevice) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  addFile("A001.MOV", 2 * 1024 * 1024 + 4321, 1);
  addFile("A002.MOV", 1024 * 1024, 2);
  std::int64_t copied = 0;
  for (const SourceFile& file : m_files) copied += file.size;
  for (bool directRefused : {false, true}) {
    SCOPED_TRACE(directRefused ? "O_DIRECT refused" : "O_DIRECT");
    m_calls.clear();
    if (directRefused) m_calls.add({Operation::openDirect, "", EINVAL});
    Mounts mounts;
    Mount drive = mounts.mountExt4("ARDTEST", "0b8c3a52-6a51-4a1c-9f0e-4d7f3c2b1a90", 32);
    CopyJob job = makeJob({drive.path()});
    std::optional<std::int64_t> atVerifyStart;
    CopyEngine engine(configuration());
    CardCopyResult result = engine.run(job, {}, [&](const CopyProgress& progress) {
      if (!atVerifyStart && progress.phase == CopyPhase::copying &&
          progress.bytesDone == progress.bytesTotal) {
        atVerifyStart = deviceReadBytes();
      }
    });

    ASSERT_TRUE(result.verified());
    ASSERT_TRUE(atVerifyStart);
    EXPECT_GE(deviceReadBytes() - *atVerifyStart, copied);
    for (const SourceFile& file : m_files) expectGoodCopy(job.destinations[0], file);
  }
}

// Copies to drives of the kinds crews bring, each keeping the card's times as finely as it can.
TEST_F(DestinationGuardTest, Ext4ExfatAndFatDrives_VerifyAndKeepTimesToTheirGranularity) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat, MountKind::fat);
  addTypicalCard();
  Mounts mounts;
  Mount ext4 = mounts.mountExt4("ARDEXT4", "5d0f6b1e-2f4c-4b8e-9a37-1c2d3e4f5a6b", 32);
  Mount exfat = mounts.mountExfat(32);
  Mount fat = mounts.mountFat(32);
  CopyJob job = makeJob({ext4.path(), exfat.path(), fat.path()});
  const std::int64_t granularity[] = {1, 1000000000, 2000000000};  // nanoseconds

  CardCopyResult result = run(job);

  ASSERT_TRUE(result.verified());
  for (size_t drive = 0; drive < job.destinations.size(); ++drive) {
    SCOPED_TRACE(job.destinations[drive]);
    EXPECT_TRUE(partFiles(job.destinations[drive]).empty());
    for (const SourceFile& file : m_files) {
      expectGoodCopy(job.destinations[drive], file);
      timespec source = modifiedTime(cardRoot() / file.relativePath);
      timespec copy = modifiedTime(job.destinations[drive] / file.relativePath);
      std::int64_t sourceNanos = std::int64_t{source.tv_sec} * 1000000000 + source.tv_nsec;
      std::int64_t copyNanos = std::int64_t{copy.tv_sec} * 1000000000 + copy.tv_nsec;
      EXPECT_EQ(copyNanos, sourceNanos / granularity[drive] * granularity[drive])
          << file.relativePath;
    }
  }
}

TEST(DestinationGuard, RemoveEmptyFolders_RemovesDeepestFirstAndKeepsWhatHoldsFiles) {
  TempTree tree;
  fs::path card = tree.makeFolder("Card01");
  tree.makeFolder("Card01/A/B");
  tree.writeFile("Card01/C/clip.mov", "x");
  CopyJob job(tree.path(), {}, {card});
  DestinationGuard guard(job, systemFileCalls(), "/proc/self/mountinfo", {});

  guard.removeEmptyFolders(card);

  EXPECT_FALSE(fs::exists(tree.at("Card01/A")));
  EXPECT_TRUE(fs::exists(tree.at("Card01/C/clip.mov")));
  EXPECT_TRUE(fs::is_directory(card));
}

}  // namespace
}  // namespace ardentwick::testing
