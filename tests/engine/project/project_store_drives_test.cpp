// The record on several drives at once: each drive's save on its own, what killed saves leave
// behind, and drives whose record fell behind another's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/project/layout.h"
#include "engine/project/project_record_file.h"
#include "engine/project/project_recorder.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_store.h"
#include "tests/engine/project/big_record.h"
#include "tests/support/child_process.h"
#include "tests/support/mounts.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MountKind;
using testing::TempTree;

Date at(std::string_view iso) { return *dates::parseIso8601(iso); }

ProjectState showWith(std::string_view updated, std::uint64_t firstRecord, std::uint64_t records) {
  ProjectState state("Show", at("2024-05-01T00:00:00Z"), at(updated), BackupScope::wholeProject);
  for (std::uint64_t index = firstRecord; index < firstRecord + records; ++index) {
    state.records.push_back(testing::big_record::file(index, at(testing::big_record::kCreated)));
  }
  return state;
}

// A record of several of the save's blocks.
ProjectState bigShow() { return showWith("2024-05-02T00:00:00Z", 0, 12'000); }

std::string recordOf(const TempTree& tree, const fs::path& root) {
  return tree.readFile(Layout::stateFile(root));
}

std::vector<std::string> recordFolder(const fs::path& root) {
  return testing::namesIn(Layout::stateFile(root).parent_path());
}

// Dates the temporary files in a root's record folder long ago: left by a save killed long
// before, which a sweep may take for abandoned.
void leftLongAgo(TempTree& tree, const fs::path& root) {
  const fs::path folder = Layout::stateFile(root).parent_path();
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".tmp") tree.setModified(entry.path(), 946'684'800);
  }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds longest) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The real calls, but every write to a file opened below a path containing `held` waits until
// release(), and then writes, or fails with the error given there: a drive that hangs.
class HangingDrive : public FileCalls {
 public:
  explicit HangingDrive(std::string held) : m_held(std::move(held)) {}

  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FileCalls::open(path, flags, mode);
    if (fd >= 0 && path.find(m_held) != std::string::npos) {
      std::lock_guard lock(m_mutex);
      m_fds.insert(fd);
    }
    return fd;
  }
  int close(int fd) override {
    {
      std::lock_guard lock(m_mutex);
      m_fds.erase(fd);
    }
    return FileCalls::close(fd);
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    std::unique_lock lock(m_mutex);
    if (m_fds.contains(fd)) {
      ++m_holding;
      m_changed.wait(lock, [&] { return m_released; });
      --m_holding;
      if (m_error != 0) return -m_error;
    }
    lock.unlock();
    return FileCalls::write(fd, buffer, count);
  }

  void release(int error) {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_error = error;
    m_changed.notify_all();
  }
  int holding() const {
    std::lock_guard lock(m_mutex);
    return m_holding;
  }

 private:
  std::string m_held;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<int> m_fds;
  int m_holding = 0;
  bool m_released = false;
  int m_error = 0;
};

// ---- Each drive on its own ----

// A drive that stops answering in the middle of the record holds back no other drive's record:
// the others' records are in place while it hangs. Once it answers the save goes on and says
// what became of it. Whichever place the hanging drive has among the roots.
TEST(ProjectStoreDrives, AHangingDriveHoldsBackNoOtherDrivesRecord) {
  const ProjectState state = bigShow();
  const std::string text = ProjectStore::encode(state);
  const ProjectState before = showWith("2024-05-01T00:00:00Z", 0, 1);
  const std::string beforeText = ProjectStore::encode(before);
  struct Case {
    const char* name;
    bool hangingFirst;
    int errorOnceAnswering;
  };
  const Case cases[] = {
      {"the backup hangs, then writes", false, 0},
      {"the first root hangs, then writes", true, 0},
      {"the backup hangs, then fails", false, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show"),
                   third = tree.makeFolder("C/Show");
    ProjectStore::save(before, {main, backup, third});
    const std::vector<fs::path> roots = c.hangingFirst ? std::vector<fs::path>{backup, main, third}
                                                       : std::vector<fs::path>{main, backup, third};
    HangingDrive calls("/B/Show/");
    std::exception_ptr thrown;
    std::thread saving([&] {
      try {
        ProjectStore::save(state, roots, calls);
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    const bool othersSaved = waitUntil(
        [&] { return recordOf(tree, main) == text && recordOf(tree, third) == text; }, 20s);
    EXPECT_TRUE(othersSaved) << "the other drives have their record while one hangs";
    EXPECT_EQ(calls.holding(), 1) << "the drive still hangs";
    EXPECT_TRUE(recordOf(tree, backup) == beforeText);
    calls.release(c.errorOnceAnswering);
    saving.join();

    EXPECT_TRUE(recordOf(tree, main) == text);
    EXPECT_TRUE(recordOf(tree, third) == text);
    EXPECT_EQ(recordFolder(backup), std::vector<std::string>{"project.json"});
    if (c.errorOnceAnswering == 0) {
      EXPECT_FALSE(thrown);
      EXPECT_TRUE(recordOf(tree, backup) == text);
      continue;
    }
    ASSERT_TRUE(thrown);
    try {
      std::rethrow_exception(thrown);
    } catch (const ProjectStoreError& error) {
      ASSERT_EQ(error.failures().size(), 1u);
      try {
        std::rethrow_exception(error.failures().at(backup));
      } catch (const PosixError& cause) {
        EXPECT_EQ(cause.call(), "write");
        EXPECT_EQ(cause.code(), c.errorOnceAnswering);
      }
    }
    EXPECT_TRUE(recordOf(tree, backup) == beforeText) << "the record the backup held";
  }
}

// ---- What killed saves leave ----

// The real calls, but the process kills itself at a drive's second write once every drive of
// the save has written its first block: a kill in the middle of the record on each drive.
class KilledMidWrite : public FileCalls {
 public:
  explicit KilledMidWrite(std::vector<std::string> drives)
      : m_drives(std::move(drives)), m_writes(m_drives.size(), 0) {}

  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FileCalls::open(path, flags, mode);
    if (fd >= 0 && path.ends_with(".tmp")) {
      std::lock_guard lock(m_mutex);
      for (size_t drive = 0; drive < m_drives.size(); ++drive) {
        if (path.find(m_drives[drive]) != std::string::npos) m_driveOf[fd] = drive;
      }
    }
    return fd;
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    std::unique_lock lock(m_mutex);
    if (auto found = m_driveOf.find(fd); found != m_driveOf.end()) {
      if (++m_writes[found->second] > 1) {
        // Every drive's temporary file holds a block first.
        m_changed.wait_for(lock, 60s, [&] {
          return std::all_of(m_writes.begin(), m_writes.end(), [](int n) { return n > 0; });
        });
        ::raise(SIGKILL);
      }
      m_changed.notify_all();
    }
    lock.unlock();
    return FileCalls::write(fd, buffer, count);
  }

 private:
  std::vector<std::string> m_drives;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<int, size_t> m_driveOf;
  std::vector<int> m_writes;
};

// A save killed while it writes leaves its temporary file on every drive it reached; once left
// long enough, the next opening of the project removes them, and so does the next save, each
// drive keeping the record it held.
TEST(ProjectStoreDrives, WhatAKilledSaveLeftGoesAtTheNextOpenAndSave) {
  const ProjectState state = bigShow();
  const ProjectState before = showWith("2024-05-01T00:00:00Z", 0, 1);
  for (const char* next : {"open", "save"}) {
    SCOPED_TRACE(next);
    TempTree tree;
    const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show");
    ProjectStore::save(before, {main, backup});
    const std::optional<int> ended = testing::runInChild(
        [&] {
          KilledMidWrite calls({"/A/Show/", "/B/Show/"});
          ProjectStore::save(state, {main, backup}, calls);
          return 0;
        },
        60s);
    ASSERT_EQ(ended, 128 + SIGKILL);
    for (const fs::path& root : {main, backup}) {
      ASSERT_EQ(recordFolder(root).size(), 2u) << root << ": the record and a temporary file";
      leftLongAgo(tree, root);
    }

    if (std::string_view(next) == "open") {
      EXPECT_EQ(ProjectSetup::open({main, backup}, false), before);
      for (const fs::path& root : {main, backup}) {
        EXPECT_EQ(recordFolder(root), std::vector<std::string>{"project.json"}) << root;
        EXPECT_EQ(recordOf(tree, root), ProjectStore::encode(before)) << root;
      }
    } else {
      ProjectStore::save(state, {main, backup});
      for (const fs::path& root : {main, backup}) {
        EXPECT_EQ(recordFolder(root), std::vector<std::string>{"project.json"}) << root;
        EXPECT_TRUE(recordOf(tree, root) == ProjectStore::encode(state)) << root;
      }
    }
  }
}

// Sends this process's writer tag through a pipe from a forked child, which then waits until it
// is killed (or ends at once): another process saving, or one that saved and is gone.
struct OtherProcess {
  pid_t pid = -1;
  std::string tag;

  static OtherProcess start(bool staysRunning) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ends[0]);
      const std::string tag = ProjectStore::writerTag();
      if (::write(ends[1], tag.data(), tag.size()) != static_cast<ssize_t>(tag.size())) _exit(1);
      ::close(ends[1]);
      if (staysRunning) ::pause();
      _exit(0);
    }
    ::close(ends[1]);
    std::string tag;
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) tag.append(buffer, buffer + got);
    ::close(ends[0]);
    if (!staysRunning) ::waitpid(pid, nullptr, 0);
    return {pid, tag};
  }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Only what a writer that no longer runs left is removed: a save in progress here or in another
// running process keeps its file, whatever else lies in the folder stays, and a name of the
// earlier form, which names no writer, goes only when it was last written before this system
// started.
TEST(ProjectStoreDrives, OnlyTheTemporariesOfWritersThatNoLongerRunAreRemoved) {
  OtherProcess running = OtherProcess::start(true);
  const OtherProcess gone = OtherProcess::start(false);
  ASSERT_FALSE(running.tag.empty());
  ASSERT_FALSE(gone.tag.empty());
  const std::string runningPid = std::to_string(running.pid);
  const std::string runningStart = running.tag.substr(running.tag.find('-') + 1);
  const std::string laterStart = std::to_string(std::stoull(runningStart) + 1);

  TempTree tree;
  const fs::path root = tree.makeFolder("A/Show");
  const fs::path folder = tree.makeFolder("A/Show/00_Docs/.qova-offload");
  tree.writeFile(Layout::stateFile(root), "{}");
  struct Entry {
    std::string name;
    bool removed;
    enum { file, oldFile, folder, link } kind = file;
  };
  // Every file is last written long ago (oldFile), unless said otherwise: how long a writer's
  // file stays unwritten is a test of its own.
  const std::vector<Entry> entries = {
      {".project.json." + gone.tag + "-12-0.tmp", true, Entry::oldFile},
      {".project.json." + running.tag + "-12-0.tmp", false, Entry::oldFile},
      {".project.json." + ProjectStore::writerTag() + "-12-0.tmp", false, Entry::oldFile},
      // The id of a running process that started after the writer: the writer is gone.
      {".project.json." + runningPid + "-" + laterStart + "-12-0.tmp", true, Entry::oldFile},
      // A writer that could not read its start: any process of its id may be it.
      {".project.json." + runningPid + "-0-12-0.tmp", false, Entry::oldFile},
      {".project.json.0-5-12-0.tmp", true, Entry::oldFile},
      // The earlier form.
      {".project.json.123456789-0.tmp", true, Entry::oldFile},
      {".project.json.123456788-0.tmp", false},
      // Other names, and other kinds of file.
      {"project.json", false},
      {".project.json.123-456-7.tmp", false, Entry::oldFile},
      {".project.json.x-1.tmp", false, Entry::oldFile},
      {".project.json." + gone.tag + "-12-0.tmp.part", false},
      {".report.pdf." + gone.tag + "-12-0.tmp", false},
      {".project.json." + gone.tag + "-13-0.tmp", false, Entry::folder},
      {".project.json." + gone.tag + "-14-0.tmp", false, Entry::link},
  };
  for (const Entry& entry : entries) {
    const fs::path path = folder / entry.name;
    if (entry.kind == Entry::folder) {
      fs::create_directory(path);
    } else if (entry.kind == Entry::link) {
      tree.writeFile("target.tmp", "x");
      fs::create_symlink(tree.at("target.tmp"), path);
    } else if (entry.name != "project.json") {
      tree.writeFile(path, "partial");
    }
    if (entry.kind == Entry::oldFile) {
      // Last written long before this system started.
      const timespec times[2] = {{946'684'800, 0}, {946'684'800, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }

  const std::vector<fs::path> removed =
      ProjectStore::removeAbandonedTemporaries(root, systemFileCalls());
  running.end();
  std::vector<std::string> expectedRemoved;
  std::vector<std::string> expectedLeft;
  for (const Entry& entry : entries) {
    (entry.removed ? expectedRemoved : expectedLeft).push_back(entry.name);
  }
  std::vector<std::string> removedNames;
  for (const fs::path& path : removed) removedNames.push_back(path.filename().string());
  std::sort(removedNames.begin(), removedNames.end());
  std::sort(expectedRemoved.begin(), expectedRemoved.end());
  std::sort(expectedLeft.begin(), expectedLeft.end());
  EXPECT_EQ(removedNames, expectedRemoved);
  EXPECT_EQ(testing::namesIn(folder), expectedLeft);
  EXPECT_EQ(tree.readFile("target.tmp"), "x");
}

// A writer this system does not see may still be writing: one in another process id namespace
// (a sandboxed copy of the application) or on another machine sharing the drive. Its file goes
// only when it has not been written for a good while, as the drive tells the date; a name of
// the earlier form only when written more than a day before this system started, since a FAT
// drive's dates are local time, up to 14 hours off.
TEST(ProjectStoreDrives, ATemporaryGoesOnlyWhenItsWriterIsGoneAndItHasLongBeenLeft) {
  const OtherProcess gone = OtherProcess::start(false);
  ASSERT_FALSE(gone.tag.empty());
  TempTree tree;
  const fs::path root = tree.makeFolder("A/Show");
  const fs::path folder = tree.makeFolder("A/Show/00_Docs/.qova-offload");
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  timespec sinceBoot{};
  ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &sinceBoot), 0);
  const auto boot = now - std::chrono::seconds(sinceBoot.tv_sec);
  struct Case {
    std::string name;
    std::chrono::sys_time<std::chrono::microseconds> written;
    bool removed;
  };
  const std::vector<Case> cases = {
      // Its writer's id names no process here.
      {".project.json." + gone.tag + "-1-0.tmp", now - 5s, false},
      {".project.json." + gone.tag + "-2-0.tmp", now - 3h, false},
      {".project.json." + gone.tag + "-3-0.tmp", now - 26h, true},
      // The earlier form, which names no writer.
      {".project.json.11-0.tmp", boot + 1min, false},
      {".project.json.12-0.tmp", boot - 3h, false},
      {".project.json.13-0.tmp", boot - 23h, false},
      {".project.json.14-0.tmp", boot - 25h, true},
  };
  for (const Case& each : cases) {
    tree.writeFile(folder / each.name, "partial");
    tree.setModified(folder / each.name, each.written);
  }

  const std::vector<fs::path> removed =
      ProjectStore::removeAbandonedTemporaries(root, systemFileCalls());
  for (const Case& each : cases) {
    EXPECT_EQ(std::count(removed.begin(), removed.end(), folder / each.name), each.removed ? 1 : 0)
        << each.name;
    EXPECT_EQ(fs::exists(folder / each.name), !each.removed) << each.name;
  }
}

// ---- Drives whose record fell behind ----

// Which drives' records are not the record that counts: those that lack what another holds,
// those holding the same bytes as one of them, and never a drive without a record, with one
// that cannot be read, or with another project's.
TEST(ProjectStoreDrives, LoadSaysWhichDrivesAreBehind) {
  const ProjectState older = showWith("2024-05-01T00:00:00Z", 0, 3);
  const ProjectState newer = showWith("2024-05-02T00:00:00Z", 0, 5);
  const ProjectState elsewhere = showWith("2024-05-03T00:00:00Z", 10, 2);
  ProjectState assigned = older;
  assigned.cameraAssignments["FX6"] = "A";
  ProjectState stranger = newer;
  stranger.name = "Other";
  struct Case {
    const char* name;
    std::vector<std::optional<ProjectState>> records;  // A, B, C; none: no record file
    std::vector<std::string> behind;
    std::optional<std::string> corruptC = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"the same everywhere", {newer, newer, newer}, {}},
      {"a drive missed the last save", {newer, older, newer}, {"B"}},
      {"two drives missed it", {older, newer, older}, {"A", "C"}},
      {"each holds what the other lacks", {newer, elsewhere, std::nullopt}, {"A", "B"}},
      {"only a camera letter is missing", {newer, assigned, std::nullopt}, {"A", "B"}},
      {"a drive without a record", {newer, std::nullopt, older}, {"C"}},
      {"a record that cannot be read", {newer, older, std::nullopt}, {"B"}, "{"},
      {"another project's record", {newer, stranger, older}, {"C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::vector<std::string> names = {"A", "B", "C"};
    std::vector<fs::path> roots;
    for (size_t index = 0; index < names.size(); ++index) {
      roots.push_back(tree.makeFolder(names[index] + "/Show"));
      if (c.records[index]) ProjectStore::save(*c.records[index], {roots.back()});
    }
    if (c.corruptC) {
      tree.makeFolder("C/Show/00_Docs/.qova-offload");
      tree.writeFile(Layout::stateFile(roots[2]), *c.corruptC);
    }
    const ProjectStore::LoadedProject loaded = ProjectStore::loadWithBehind(roots);
    ASSERT_TRUE(loaded.state);
    EXPECT_EQ(loaded.state, ProjectStore::load(roots));
    std::vector<std::string> behind;
    for (const fs::path& root : loaded.behind) behind.push_back(root.parent_path().filename());
    EXPECT_EQ(behind, c.behind);
  }
}

// The real calls, but the process kills itself when the backup's record is about to be put in
// place, once the main drive's is: a save stopped between two drives.
class KilledBetweenDrives : public FileCalls {
 public:
  KilledBetweenDrives(fs::path mainRecord, std::string backup)
      : m_mainRecord(std::move(mainRecord)), m_backup(std::move(backup)) {}

  int rename(const std::string& from, const std::string& to) override {
    if (to.find(m_backup) != std::string::npos) {
      waitUntil([&] { return m_mainDone.load(); }, 60s);
      ::raise(SIGKILL);
    }
    const int result = FileCalls::rename(from, to);
    if (to == m_mainRecord.string()) m_mainDone = true;
    return result;
  }

 private:
  fs::path m_mainRecord;
  std::string m_backup;
  std::atomic<bool> m_mainDone = false;
};

// Killed between the main drive's record and the backup's: opening the project again finds the
// backup behind, without writing it, and the session's catch-up gives it the card's records,
// unasked, byte for byte what the main drive holds.
TEST(ProjectStoreDrives, OpeningGivesADriveBehindTheRecordsItLacks) {
  const ProjectState before = showWith("2024-05-01T00:00:00Z", 0, 3);
  const ProjectState after = showWith("2024-05-02T00:00:00Z", 0, 6);
  TempTree tree;
  const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show");
  ProjectStore::save(before, {main, backup});
  const std::optional<int> ended = testing::runInChild(
      [&] {
        KilledBetweenDrives calls(Layout::stateFile(main), "/B/Show/");
        ProjectStore::save(after, {main, backup}, calls);
        return 0;
      },
      60s);
  ASSERT_EQ(ended, 128 + SIGKILL);
  ASSERT_EQ(recordOf(tree, main), ProjectStore::encode(after));
  ASSERT_EQ(recordOf(tree, backup), ProjectStore::encode(before));
  leftLongAgo(tree, backup);

  ProjectSetup::OpenedProject opened = ProjectSetup::openWithBehind({main, backup}, false);
  EXPECT_EQ(opened.state, after);
  EXPECT_EQ(opened.behind, std::vector<fs::path>{backup});
  EXPECT_EQ(recordOf(tree, backup), ProjectStore::encode(before)) << "opening writes nothing";
  ProjectRecorder recorder(std::move(opened.state), {main, backup});
  recorder.noteBehind(opened.behind);
  std::optional<ProjectRecorder::Outcome> caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_TRUE(caught->saved);
  EXPECT_EQ(caught->savedRoots, std::vector<fs::path>{backup});
  EXPECT_EQ(recordOf(tree, backup), recordOf(tree, main));
  EXPECT_EQ(recordFolder(backup), std::vector<std::string>{"project.json"});
  // With every drive alike, none is behind.
  EXPECT_TRUE(ProjectStore::loadWithBehind({main, backup}).behind.empty());
  EXPECT_TRUE(ProjectSetup::openWithBehind({main, backup}, false).behind.empty());
}

// ---- A drive that does not answer, in a session ----

// One card half of `files` copied to both drives, every copy verified.
CardCopyResult copied(const std::vector<std::string>& files) {
  CardCopyResult result;
  for (const std::string& path : files) {
    FileResult file;
    file.file = SourceFile{path, 100, at("2024-05-01T08:00:00Z")};
    file.xxh64 = 7;
    result.files.push_back(std::move(file));
  }
  return result;
}

CardPlan planOn(const std::vector<fs::path>& roots, const std::string& card) {
  std::vector<fs::path> destinations;
  for (const fs::path& root : roots) {
    destinations.push_back(Layout::capturedRoot(root, MediaKind::video) / "Day01_2024-05-01" /
                           "A-Cam" / card);
  }
  return CardPlan(Layout::DayFolder{1, "2024-05-01"}, "A-Cam", card, destinations,
                  MediaKind::video);
}

// The cards a root's record holds, in order, once each.
std::vector<std::string> cardsOn(const fs::path& root) {
  std::vector<std::string> cards;
  try {
    std::optional<ProjectState> state = ProjectStore::load({root});
    if (!state) return cards;
    for (const FileRecord& record : state->records) {
      if (std::find(cards.begin(), cards.end(), record.card) == cards.end()) {
        cards.push_back(record.card);
      }
    }
  } catch (const std::exception&) {
    // Read while it is put in place: not yet.
  }
  return cards;
}

// The backup's save of the first card hangs: the second card is recorded on the main drive at
// once, and the backup gets both once it answers.
TEST(ProjectStoreDrives, ACardIsRecordedOnTheAnsweringDriveWhileAnEarlierSaveHangs) {
  TempTree tree;
  const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show");
  const ProjectState start = showWith("2024-05-01T00:00:00Z", 0, 1);
  ProjectStore::save(start, {main, backup});
  HangingDrive calls("/B/Show/");
  ProjectRecorder recorder(start, {main, backup}, {}, calls);
  // Once the main drive holds a card, the backup is not waited for.
  recorder.setPatience({0ms, 10s});
  const std::vector<fs::path> roots = {main, backup};

  std::optional<ProjectRecorder::Outcome> first, second;
  std::thread firstCard([&] {
    first = recorder.record(copied({"C0001.MP4"}), planOn(roots, "Card01"), "FX6", "A",
                            at("2024-05-03T00:00:00Z"));
  });
  ASSERT_TRUE(waitUntil([&] { return calls.holding() == 1; }, 20s));
  std::thread secondCard([&] {
    second = recorder.record(copied({"C0002.MP4"}), planOn(roots, "Card02"), "FX6", "A",
                             at("2024-05-03T00:00:01Z"));
  });
  const bool recorded = waitUntil(
      [&] {
        const std::vector<std::string> cards = cardsOn(main);
        return std::find(cards.begin(), cards.end(), "Card02") != cards.end();
      },
      20s);
  EXPECT_TRUE(recorded) << "the second card is on the main drive while the backup hangs";
  EXPECT_EQ(calls.holding(), 1) << "the backup still hangs";
  EXPECT_TRUE(waitUntil([&] { return first.has_value() && second.has_value(); }, 20s))
      << "both cards' saves returned while the backup hangs";

  calls.release(0);
  firstCard.join();
  secondCard.join();
  ASSERT_TRUE(first && second);
  for (const ProjectRecorder::Outcome* outcome : {&*first, &*second}) {
    EXPECT_FALSE(outcome->saved);
    EXPECT_EQ(outcome->savedRoots, std::vector<fs::path>{main});
    EXPECT_EQ(outcome->unansweredRoots, std::vector<fs::path>{backup});
    EXPECT_TRUE(outcome->failedRoots.empty());
  }
  EXPECT_EQ(cardsOn(main), (std::vector<std::string>{"Card01", "Card02"}));
  // Once it answers, the backup is brought up to date with the whole record.
  EXPECT_TRUE(waitUntil([&] { return recorder.drivesIdle(); }, 20s));
  EXPECT_EQ(cardsOn(backup), (std::vector<std::string>{"Card01", "Card02"}));
  EXPECT_EQ(recordOf(tree, backup), recordOf(tree, main));
}

// A save point that records nothing (a card offered again whose files every drive holds)
// writes only to the drives known to lack the record: none when every drive holds it; those
// found behind when the project was read; one added; one whose save failed.
TEST(ProjectStoreDrives, ACatchUpWritesOnlyTheDrivesKnownToBeBehind) {
  TempTree tree;
  const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show");
  const ProjectState start = showWith("2024-05-01T00:00:00Z", 0, 2);
  ProjectStore::save(start, {main, backup});
  auto inode = [](const fs::path& root) {
    struct stat info {};
    EXPECT_EQ(::stat(Layout::stateFile(root).c_str(), &info), 0);
    return info.st_ino;
  };
  const ino_t mainBefore = inode(main), backupBefore = inode(backup);
  FaultInjectingFileCalls calls;
  ProjectRecorder recorder(start, {main, backup}, {}, calls);
  EXPECT_FALSE(recorder.catchUp()) << "every drive holds the record";
  EXPECT_EQ(inode(main), mainBefore);
  EXPECT_EQ(inode(backup), backupBefore);

  recorder.noteBehind({backup});
  std::optional<ProjectRecorder::Outcome> caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_TRUE(caught->catchUp);
  EXPECT_EQ(caught->savedRoots, std::vector<fs::path>{backup});
  EXPECT_EQ(inode(main), mainBefore);
  EXPECT_NE(inode(backup), backupBefore);
  EXPECT_FALSE(recorder.catchUp());

  const fs::path third = tree.makeFolder("C/Show");
  recorder.add(third);
  caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->savedRoots, std::vector<fs::path>{third});
  EXPECT_EQ(recordOf(tree, third), recordOf(tree, main));

  // A drive whose save failed is behind until it is written; a read-only one is told again.
  calls.add({FaultInjectingFileCalls::Operation::rename, "/B/Show/", EROFS});
  const ProjectRecorder::Outcome recorded =
      recorder.record(copied({"C0001.MP4"}), planOn({main, backup}, "Card01"), "FX6", "A",
                      at("2024-05-03T00:00:00Z"));
  EXPECT_EQ(recorded.failedRoots, std::vector<fs::path>{backup});
  caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->failedRoots, std::vector<fs::path>{backup});
  EXPECT_EQ(caught->failureCodes, std::vector<int>{EROFS});
  calls.clear();
  caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->savedRoots, std::vector<fs::path>{backup});
  EXPECT_EQ(recordOf(tree, backup), recordOf(tree, main));
  EXPECT_FALSE(recorder.catchUp());
}

// Bringing a drive up to date that hangs: the catch-up returns, naming the drive that is not
// answering, and the drive gets the record once it answers.
TEST(ProjectStoreDrives, ACatchUpOfAHangingDriveReturnsAndNamesIt) {
  TempTree tree;
  const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show");
  const ProjectState older = showWith("2024-05-01T00:00:00Z", 0, 2);
  const ProjectState newer = showWith("2024-05-02T00:00:00Z", 0, 4);
  ProjectStore::save(newer, {main});
  ProjectStore::save(older, {backup});
  const ProjectSetup::OpenedProject opened = ProjectSetup::openWithBehind({main, backup}, false);
  ASSERT_EQ(opened.behind, std::vector<fs::path>{backup});
  HangingDrive calls("/B/Show/");
  ProjectRecorder recorder(opened.state, {main, backup}, {}, calls);
  recorder.noteBehind(opened.behind);
  recorder.setPatience({0ms, 200ms});
  std::optional<ProjectRecorder::Outcome> caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_FALSE(caught->saved);
  EXPECT_EQ(caught->unansweredRoots, std::vector<fs::path>{backup});
  EXPECT_EQ(calls.holding(), 1);
  EXPECT_EQ(recorder.unansweredRoots(), std::vector<fs::path>{backup});
  EXPECT_FALSE(recorder.catchUp()) << "the drive's save is still outstanding";
  calls.release(0);
  EXPECT_TRUE(waitUntil([&] { return recorder.drivesIdle(); }, 20s));
  EXPECT_EQ(recordOf(tree, backup), recordOf(tree, main));
  EXPECT_TRUE(recorder.unansweredRoots().empty());
}

// Opening a project whose backup is behind writes nothing: it returns while the backup would
// hang in a write.
TEST(ProjectStoreDrives, OpeningReturnsWhileTheDriveBehindHangs) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
  TempTree tree;
  testing::Mounts mounts;
  testing::Mount backing = mounts.mountTmpfs(64ull << 20);
  std::optional<testing::StallingDrive> drive;
  try {
    drive.emplace(backing.path(), tree.makeFolder("stalling"));
  } catch (const std::exception& error) {
    if (testing::isContinuousIntegration()) FAIL() << error.what();
    GTEST_SKIP() << error.what();
  }
  const fs::path main = tree.makeFolder("A/Show");
  const fs::path backup = drive->path() / "Show";
  fs::create_directories(backup);
  ProjectStore::save(showWith("2024-05-01T00:00:00Z", 0, 3), {backup});
  const ProjectState newer = showWith("2024-05-02T00:00:00Z", 0, 6);
  ProjectStore::save(newer, {main});
  const std::string before = recordOf(tree, backup);

  drive->stallWrites(std::chrono::seconds(60));
  std::atomic<bool> opened = false;
  std::thread opening([&] {
    EXPECT_EQ(ProjectSetup::open({main, backup}, false), newer);
    opened = true;
  });
  EXPECT_TRUE(waitUntil([&] { return opened.load(); }, 20s)) << "the open waits for the backup";
  EXPECT_TRUE(drive->stalled());
  drive->answer();
  opening.join();
  EXPECT_EQ(recordOf(tree, backup), before) << "opening wrote nothing";
}

// A record of a newer version of the format, with keys this build does not know, on drives
// that differ: opening keeps each drive's record as it is.
TEST(ProjectStoreDrives, OpeningKeepsANewerRecordsUnknownKeys) {
  TempTree tree;
  const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show");
  auto newerFormat = [](const ProjectState& state) {
    std::string text = ProjectStore::encode(state);
    const std::string version = "\"schemaVersion\" : 1";
    text.replace(text.find(version), version.size(), "\"schemaVersion\" : 2");
    text.insert(text.find("\"name\""), "\"lenses\" : {\n    \"A\" : \"35mm\"\n  },\n  ");
    return text;
  };
  const std::string mainText = newerFormat(showWith("2024-05-02T00:00:00Z", 0, 6));
  const std::string backupText = newerFormat(showWith("2024-05-01T00:00:00Z", 0, 3));
  for (const auto& [root, text] : {std::pair{main, mainText}, std::pair{backup, backupText}}) {
    tree.makeFolder(Layout::stateFile(root).parent_path());
    tree.writeFile(Layout::stateFile(root), text);
  }
  ProjectSetup::OpenedProject opened = ProjectSetup::openWithBehind({main, backup}, false);
  EXPECT_EQ(opened.state.schemaVersion, 2);
  EXPECT_EQ(opened.state.records.size(), 6u);
  EXPECT_TRUE(opened.behind.empty()) << "a newer build's record is that build's to write";
  ProjectRecorder recorder(std::move(opened.state), {main, backup});
  recorder.noteBehind(opened.behind);
  EXPECT_FALSE(recorder.catchUp());
  EXPECT_EQ(recordOf(tree, main), mainText);
  EXPECT_EQ(recordOf(tree, backup), backupText);
}

// A drive whose record holds what this build would not write back (a key it does not know)
// is never brought up to date unasked; a drive of this build's record beside it is.
TEST(ProjectStoreDrives, ADriveWhoseRecordHoldsUnknownKeysIsNotCaughtUp) {
  TempTree tree;
  const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show"),
                 third = tree.makeFolder("C/Show");
  std::string foreign = ProjectStore::encode(showWith("2024-05-01T00:00:00Z", 0, 3));
  foreign.insert(foreign.find("\"name\""), "\"lenses\" : \"35mm\",\n  ");
  ProjectStore::save(showWith("2024-05-02T00:00:00Z", 0, 6), {main});
  tree.makeFolder(Layout::stateFile(backup).parent_path());
  tree.writeFile(Layout::stateFile(backup), foreign);
  ProjectStore::save(showWith("2024-05-01T00:00:00Z", 0, 2), {third});
  EXPECT_EQ(ProjectStore::loadWithBehind({main, backup, third}).behind,
            std::vector<fs::path>{third});
}

// A drive whose record was written before the media kind was kept, beside one that keeps it:
// each file is held once.
TEST(ProjectStoreDrives, ARecordWithoutKindsJoinsWithoutDoublingItsFiles) {
  TempTree tree;
  const fs::path main = tree.makeFolder("A/Show"), backup = tree.makeFolder("B/Show");
  const ProjectState newer = showWith("2024-05-02T00:00:00Z", 0, 4);
  ProjectState older = showWith("2024-05-01T00:00:00Z", 0, 3);
  for (FileRecord& record : older.records) record.kind.reset();
  for (const bool newerFirst : {true, false}) {
    SCOPED_TRACE(newerFirst ? "the newer record on the main drive" : "on the backup");
    ProjectStore::save(newerFirst ? newer : older, {main});
    ProjectStore::save(newerFirst ? older : newer, {backup});
    std::optional<ProjectState> loaded = ProjectStore::load({main, backup});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->records.size(), newer.records.size());
    EXPECT_EQ(loaded->records, newer.records);
  }
}

}  // namespace
}  // namespace ardentwick
