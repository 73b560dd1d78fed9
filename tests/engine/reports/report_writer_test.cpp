#include "engine/reports/report_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/log.h"
#include "engine/project/layout.h"
#include "engine/reports/mhl_writer.h"
#include "engine/reports/pdf_report.h"
#include "tests/engine/reports/report_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::copiedFile;
using testing::summaryWith;
using Operation = FaultInjectingFileCalls::Operation;

const char* kBase = "Day03_2024-05-01_A-Cam_Card02";

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ReportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { m_previousSink = setLogSink(m_log); }
  void TearDown() override { setLogSink(m_previousSink); }

  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const LogRecord& record : m_log->records()) {
      EXPECT_EQ(record.level, LogLevel::error);
      EXPECT_EQ(record.category, "reports");
      texts.push_back(record.message);
    }
    return texts;
  }

  testing::PinnedTimeZoneAndLocale m_pinned{"UTC", "C.UTF-8"};
  testing::TempTree m_tree;
  std::shared_ptr<MemoryLogSink> m_log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> m_previousSink;
  OffloadSummary m_summary = summaryWith({copiedFile("A001/C0001.MP4", 1500000, 0xabc)});
};

TEST_F(ReportWriterTest, WriteAll_NoRootsDoesNothing) {
  EXPECT_TRUE(ReportWriter::writeAll(m_summary, {}, true, true).empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(ReportWriterTest, WriteAll_BothSwitchesOffStillCreatesReportsFolders) {
  std::vector<fs::path> roots = {m_tree.makeFolder("A/Show"), m_tree.makeFolder("B/Show")};
  EXPECT_TRUE(ReportWriter::writeAll(m_summary, roots, false, false).empty());
  for (const fs::path& root : roots) {
    EXPECT_TRUE(fs::is_directory(Layout::reportsDir(root))) << root;
    EXPECT_TRUE(namesIn(Layout::reportsDir(root)).empty());
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(ReportWriterTest, WriteAll_WritesHashListThenPdfOnEveryRootInOrder) {
  std::vector<fs::path> roots = {m_tree.makeFolder("A/Show"), m_tree.makeFolder("B/Show")};
  std::vector<fs::path> written = ReportWriter::writeAll(m_summary, roots, true, true);

  const fs::path a = Layout::reportsDir(roots[0]);
  const fs::path b = Layout::reportsDir(roots[1]);
  std::string base = kBase;
  EXPECT_EQ(written, (std::vector<fs::path>{a / (base + ".mhl"), a / (base + ".pdf"),
                                            b / (base + ".mhl"), b / (base + ".pdf")}));
  for (const fs::path& folder : {a, b}) {
    EXPECT_EQ(m_tree.readFile(folder / (base + ".mhl")), MHLWriter::xml(m_summary));
    EXPECT_EQ(m_tree.readFile(folder / (base + ".pdf")), PDFReportWriter::render(m_summary));
  }
  EXPECT_TRUE(messages().empty());
}

// The reports of a half whose finish step was stopped part way: a drive with the hash list
// only gets the PDF, a drive with neither gets both, a drive with a numbered copy of a report
// counts as having it, and nothing is written twice.
TEST_F(ReportWriterTest, WriteMissing_WritesOnlyWhatEachDriveLacks) {
  std::vector<fs::path> roots = {m_tree.makeFolder("A/Show"), m_tree.makeFolder("B/Show"),
                                 m_tree.makeFolder("C/Show")};
  const std::string base = kBase;
  const fs::path a = Layout::reportsDir(roots[0]);
  const fs::path b = Layout::reportsDir(roots[1]);
  const fs::path c = Layout::reportsDir(roots[2]);
  m_tree.writeFile(a / (base + ".mhl"), "earlier");
  m_tree.writeFile(c / (base + " (2).mhl"), "earlier");
  m_tree.writeFile(c / (base + " (x).pdf"), "not a numbered name");
  m_tree.writeFile(c / (base + "_Photos.pdf"), "another half's");
  EXPECT_EQ(ReportWriter::countMissing(m_summary, roots, true, true), 4u);
  EXPECT_EQ(ReportWriter::countMissing(m_summary, roots, false, true), 1u);

  std::vector<fs::path> written = ReportWriter::writeMissing(m_summary, roots, true, true);
  EXPECT_EQ(written, (std::vector<fs::path>{a / (base + ".pdf"), b / (base + ".mhl"),
                                            b / (base + ".pdf"), c / (base + ".pdf")}));
  EXPECT_EQ(m_tree.readFile(a / (base + ".mhl")), "earlier");
  EXPECT_EQ(ReportWriter::countMissing(m_summary, roots, true, true), 0u);
  EXPECT_TRUE(ReportWriter::writeMissing(m_summary, roots, true, true).empty());
  EXPECT_EQ(namesIn(c), (std::set<std::string>{base + " (2).mhl", base + " (x).pdf",
                                               base + "_Photos.pdf", base + ".pdf"}));
  EXPECT_TRUE(messages().empty());
}

TEST_F(ReportWriterTest, WriteAll_OnlyTheEnabledKind) {
  fs::path root = m_tree.makeFolder("A/Show");
  EXPECT_EQ(ReportWriter::writeAll(m_summary, {root}, true, false),
            (std::vector<fs::path>{Layout::reportsDir(root) / (std::string(kBase) + ".pdf")}));
  EXPECT_EQ(ReportWriter::writeAll(m_summary, {root}, false, true),
            (std::vector<fs::path>{Layout::reportsDir(root) / (std::string(kBase) + ".mhl")}));
}

TEST_F(ReportWriterTest, WriteAll_BlockedReportsFolderIsLoggedAndOtherDriveIsWritten) {
  fs::path blocked = m_tree.makeFolder("A/Show");
  m_tree.writeFile("A/Show/00_Docs", "a file where the folder belongs");
  fs::path healthy = m_tree.makeFolder("B/Show");

  std::vector<fs::path> written = ReportWriter::writeAll(m_summary, {blocked, healthy}, true, true);

  const fs::path folder = Layout::reportsDir(healthy);
  std::string base = kBase;
  EXPECT_EQ(written, (std::vector<fs::path>{folder / (base + ".mhl"), folder / (base + ".pdf")}));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"Cannot create reports dir " +
                                      Layout::reportsDir(blocked).string() + ": Not a directory"}));
  EXPECT_EQ(m_tree.readFile("A/Show/00_Docs"), "a file where the folder belongs");
}

TEST_F(ReportWriterTest, WriteAll_FullDriveLosesOnlyThePdfAndLeavesNoTemporaryFile) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::tmpfs);
  testing::Mounts mounts;
  testing::Mount drive = mounts.mountTmpfs(256 * 1024);
  fs::path root = drive.path() / "Show";
  fs::path folder = Layout::reportsDir(root);
  fs::create_directories(folder);
  // Leave room for the small hash list but not for the PDF with its fonts.
  struct statvfs space {};
  ASSERT_EQ(::statvfs(drive.path().c_str(), &space), 0);
  std::uint64_t available = space.f_bavail * space.f_frsize;
  ASSERT_GT(available, 8192u);
  m_tree.writeFileOfSize(drive.path() / "filler", available - 8192);

  std::vector<fs::path> written = ReportWriter::writeAll(m_summary, {root}, true, true);

  EXPECT_EQ(written, (std::vector<fs::path>{folder / (std::string(kBase) + ".mhl")}));
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{std::string(kBase) + ".mhl"}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"PDF write failed in " + folder.string() +
                                                  ": No space left on device"}));
}

// Every failure while storing leaves the folder as it was.
TEST_F(ReportWriterTest, StoreNew_FailureLeavesNothingBehind) {
  struct Case {
    Operation operation;
    int error;
  };
  const Case cases[] = {
      {Operation::open, EACCES},         {Operation::write, ENOSPC},    {Operation::fsync, EIO},
      {Operation::renameNoReplace, EIO}, {Operation::fsyncFolder, EIO},
  };
  for (const Case& c : cases) {
    fs::path folder = m_tree.makeFolder("case" + std::to_string(static_cast<int>(c.operation)));
    m_tree.writeFile(folder / "report.pdf", "earlier");
    FaultInjectingFileCalls calls;
    calls.add({c.operation, folder.string(), c.error});
    try {
      ReportWriter::storeNew(folder, "report.pdf", "new bytes", calls);
      ADD_FAILURE() << "expected an error for operation " << static_cast<int>(c.operation);
    } catch (const PosixError& error) {
      EXPECT_EQ(error.code(), c.error);
    }
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"report.pdf"}))
        << "operation " << static_cast<int>(c.operation);
    EXPECT_EQ(m_tree.readFile(folder / "report.pdf"), "earlier");
  }
}

TEST_F(ReportWriterTest, StoreNew_WithoutExclusiveRenameOrLinksStillNeverReplaces) {
  fs::path folder = m_tree.makeFolder("fat-like");
  m_tree.writeFile(folder / "report.pdf", "earlier");
  FaultInjectingFileCalls calls;
  calls.add({Operation::renameNoReplace, "", EINVAL});
  calls.add({Operation::link, "", EPERM});

  fs::path written = ReportWriter::storeNew(folder, "report.pdf", "new bytes", calls);

  EXPECT_EQ(written, folder / "report (2).pdf");
  EXPECT_EQ(m_tree.readFile(written), "new bytes");
  EXPECT_EQ(m_tree.readFile(folder / "report.pdf"), "earlier");
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"report.pdf", "report (2).pdf"}));
}

// Stores a report whose write is stopped by `atFsync`, run between the bytes and their sync.
class InterruptedCalls : public FaultInjectingFileCalls {
 public:
  explicit InterruptedCalls(std::function<void()> atFsync) : m_atFsync(std::move(atFsync)) {}
  int fsync(int fd) override {
    m_atFsync();
    return FaultInjectingFileCalls::fsync(fd);
  }

 private:
  std::function<void()> m_atFsync;
};

// A date long before any test runs.
constexpr std::int64_t kLongAgo = 946'684'800;

// The temporary name of this process's writes with another count: no write of it runs.
std::string ownTemporary(const std::string& fileName) {
  return "." + fileName + "." + std::to_string(::getpid()) + "-999999-1.tmp";
}

// A program killed while it wrote the hash list leaves its temporary file; a sweep removes it
// and every other that no running write owns, never a write in progress (this process's or
// another running one's), a report or anything named otherwise.
TEST_F(ReportWriterTest, RemoveAbandonedTemporaries_LeavesOnlyWritesThatRun) {
  const fs::path root = m_tree.makeFolder("A/Show");
  const fs::path folder = Layout::reportsDir(root);
  ReportWriter::createFolder(folder);
  const std::string mhl = std::string(kBase) + ".mhl";
  const std::optional<int> killed = testing::runInChild(
      [&] {
        InterruptedCalls calls([] { ::raise(SIGKILL); });
        ReportWriter::storeNew(folder, mhl, "<hashlist/>", calls);
        return 0;
      },
      std::chrono::seconds(30));
  ASSERT_EQ(killed, 128 + SIGKILL);
  const std::vector<std::string> left = testing::namesIn(folder);
  ASSERT_EQ(left.size(), 1u);
  const std::string abandoned = left[0];
  EXPECT_TRUE(abandoned.starts_with("." + mhl + ".") && abandoned.ends_with(".tmp")) << abandoned;
  // Left long ago: how long a file stays unwritten before it goes is a test of its own.
  m_tree.setModified(folder / abandoned, kLongAgo);

  const std::string running =
      "." + std::string(kBase) + ".pdf." + std::to_string(::getppid()) + "-3-77.tmp";
  const std::string ownOver = ownTemporary(std::string(kBase) + ".pdf");
  const std::vector<std::string> kept = {std::string(kBase) + ".pdf", ".notes.tmp",
                                         "x.pdf.123-4-5.tmp",         ".x.pdf.0-4-5.tmp",
                                         ".x.pdf.12-4.tmp",           running};
  for (const std::string& name : kept) m_tree.writeFile(folder / name, "kept");
  m_tree.writeFile(folder / ownOver, "over");
  m_tree.setModified(folder / ownOver, kLongAgo);
  // A folder under a temporary name of the killed program is not its file.
  const size_t pidAt = mhl.size() + 2;
  const std::string deadPid = abandoned.substr(pidAt, abandoned.find('-', pidAt) - pidAt);
  const std::string folderNamedLikeOne = "." + mhl + "." + deadPid + "-7-7.tmp";
  m_tree.makeFolder(folder / folderNamedLikeOne);

  // A sweep while this process writes a report keeps that write's file, and the report is
  // stored.
  std::vector<fs::path> removedMeanwhile;
  InterruptedCalls sweeping(
      [&] { removedMeanwhile = ReportWriter::removeAbandonedTemporaries(folder); });
  const fs::path stored = ReportWriter::storeNew(folder, "Other.pdf", "%PDF", sweeping);
  EXPECT_EQ(stored, folder / "Other.pdf");
  EXPECT_EQ(m_tree.readFile(stored), "%PDF");
  std::set<fs::path> removed(removedMeanwhile.begin(), removedMeanwhile.end());
  EXPECT_EQ(removed, (std::set<fs::path>{folder / abandoned, folder / ownOver}));

  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({folderNamedLikeOne, "Other.pdf"});
  EXPECT_EQ(namesIn(folder), expected);
  EXPECT_TRUE(ReportWriter::removeAbandonedTemporaries(folder).empty());

  // Completing the reports of a card sweeps first.
  m_tree.writeFile(folder / ownTemporary(mhl), "over");
  m_tree.setModified(folder / ownTemporary(mhl), kLongAgo);
  ReportWriter::writeMissing(m_summary, {root}, true, true);
  EXPECT_FALSE(fs::exists(folder / ownTemporary(mhl)));
}

// A writer this system does not see may still be writing (another process id namespace,
// another machine sharing the drive), and one that reuses this process's id too: a temporary
// whose writer is not running here goes only once it has not been written for a good while,
// as the drive tells the date.
TEST_F(ReportWriterTest, RemoveAbandonedTemporaries_KeepsAFileWrittenLatelyWhateverItsWriter) {
  const fs::path folder = m_tree.makeFolder("A/Show/00_Docs/Offload Reports");
  // A process id that no process here holds, as a writer in another namespace has.
  pid_t deadPid = 0;
  for (pid_t candidate = 4'000'000; candidate > 1'000'000; --candidate) {
    if (::kill(candidate, 0) != 0 && errno == ESRCH) {
      deadPid = candidate;
      break;
    }
  }
  ASSERT_NE(deadPid, 0);
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    std::chrono::sys_time<std::chrono::microseconds> written;
    bool removed;
  };
  const std::string dead = std::to_string(deadPid);
  const std::vector<Case> cases = {
      {".a.pdf." + dead + "-1-1.tmp", now - 5s, false},
      {".b.pdf." + dead + "-1-1.tmp", now - 3h, false},
      {".c.pdf." + dead + "-1-1.tmp", now - 26h, true},
      {ownTemporary("d.mhl"), now - 5s, false},
      {ownTemporary("e.mhl"), now - 26h, true},
  };
  for (const Case& each : cases) {
    m_tree.writeFile(folder / each.name, "partial");
    m_tree.setModified(folder / each.name, each.written);
  }

  const std::vector<fs::path> removed = ReportWriter::removeAbandonedTemporaries(folder);
  for (const Case& each : cases) {
    EXPECT_EQ(std::count(removed.begin(), removed.end(), folder / each.name), each.removed ? 1 : 0)
        << each.name;
    EXPECT_EQ(fs::exists(folder / each.name), !each.removed) << each.name;
  }
}

TEST_F(ReportWriterTest, CreateFolder_MakesMissingParentsBelowTheProjectAndAcceptsExistingFolder) {
  m_tree.makeFolder("Show");
  fs::path folder = m_tree.at("Show/00_Docs/Offload Reports");
  ReportWriter::createFolder(folder);
  EXPECT_TRUE(fs::is_directory(folder));
  ReportWriter::createFolder(folder);
  ReportWriter::createFolder(folder.string() + "/");
  EXPECT_TRUE(fs::is_directory(folder));
}

// Nothing below a project root is reached through a link, and the root itself is never made.
TEST_F(ReportWriterTest, CreateFolder_RefusesAMissingProjectOrALinkOnTheWay) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& project)> prepare;
    int error;
  };
  const fs::path outside = m_tree.makeFolder("outside");
  const Case cases[] = {
      {"project root gone", [](const fs::path&) {}, ENOENT},
      {"documents folder is a link",
       [&](const fs::path& project) {
         m_tree.makeFolder(project);
         m_tree.makeSymlink(project / "00_Docs", outside);
       },
       ENOTDIR},
      {"reports folder is a link",
       [&](const fs::path& project) {
         m_tree.makeFolder(project / "00_Docs");
         m_tree.makeSymlink(project / "00_Docs" / "Offload Reports", outside);
       },
       ENOTDIR},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path project = m_tree.at("drive" + std::to_string(++number) + "/Show");
    c.prepare(project);
    try {
      ReportWriter::createFolder(Layout::reportsDir(project));
      ADD_FAILURE() << "expected an error";
    } catch (const PosixError& error) {
      EXPECT_EQ(error.code(), c.error);
    }
    EXPECT_TRUE(namesIn(outside).empty());
  }
  EXPECT_FALSE(fs::exists(m_tree.at("drive1/Show")));
}

// A drive pulled before its reports are written leaves its mount folder behind on the system
// disk: that folder gets nothing, and the other drive gets both reports.
TEST_F(ReportWriterTest, WriteAll_DriveUnmountedLazilyGetsNothingOnTheSystemDisk) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::tmpfs);
  testing::Mounts mounts;
  testing::Mount pulled = mounts.mountTmpfs(4 << 20);
  const fs::path anchor = pulled.path();
  const fs::path gone = anchor / "Show";
  fs::create_directories(Layout::reportsDir(gone));
  const fs::path healthy = m_tree.makeFolder("B/Show");
  pulled.unmount();
  ASSERT_TRUE(fs::is_directory(anchor));

  std::vector<fs::path> written = ReportWriter::writeAll(m_summary, {gone, healthy}, true, true);

  const fs::path folder = Layout::reportsDir(healthy);
  const std::string base = kBase;
  EXPECT_EQ(written, (std::vector<fs::path>{folder / (base + ".mhl"), folder / (base + ".pdf")}));
  EXPECT_TRUE(namesIn(anchor).empty());
  EXPECT_EQ(messages(), (std::vector<std::string>{"Cannot create reports dir " +
                                                  Layout::reportsDir(gone).string() +
                                                  ": No such file or directory"}));
}

}  // namespace
}  // namespace ardentwick
