/*
 * Checks which mount and unmount reports a VolumeWatcher gives, in what order, and how it behaves
 * when a volume's facts take long to arrive. Most tests rewrite a made-up mount table through
 * FixtureSystem, call rescan() to have it read, and compare the text lines that Recorder collected
 * from the two callbacks. Facts about a volume arrive after rescan() has returned, so a test lets
 * the event loop run until the watcher is settled before it compares. The stalled tests put a
 * volume's device on a drive that stops answering and check that nothing else waits for it. The
 * last test uses real mounts and calls no rescan() at all.
 */
#include "app/services/volume_watcher.h"

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/owned_threads.h"
#include "tests/support/mounts.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::MountKind;

// What the watcher told, in order: "mount <url> <name>" or "unmount <url>".
class Recorder {
 public:
  // The returned callbacks hold a pointer to this recorder, so it must outlive the watcher they
  // are given to. In the fixture it does: the recorder is a member, the watchers are locals of the
  // test body.
  VolumeWatcher::OnMount onMount() {
    return [this](const VolumeInfo& volume) {
      events.push_back("mount " + volume.url.string() + " " + volume.name);
    };
  }
  VolumeWatcher::OnUnmount onUnmount() {
    return [this](const fs::path& url) { events.push_back("unmount " + url.string()); };
  }
  // Empties the list as it returns it, so each comparison covers only what was told since the
  // previous take.
  std::vector<std::string> take() { return std::exchange(events, {}); }
  // What the watcher told once every volume it saw has answered.
  std::vector<std::string> take(const VolumeWatcher& watcher) {
    // An EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one. After a timeout the events collected so far are still compared.
    EXPECT_TRUE(settled(watcher));
    return take();
  }
  // qWaitFor runs the event loop while it polls, so pending reports can be delivered during the
  // wait. A plain sleep would hold them up. It gives false after ten seconds.
  static bool settled(const VolumeWatcher& watcher) {
    return QTest::qWaitFor([&] { return watcher.isSettled(); }, 10000);
  }

  // Public so that tests can push markers of their own, such as "rescan returned", and so check a
  // report's place relative to a call. There is no lock: the reports have to come on the thread
  // that runs the test.
  std::vector<std::string> events;
};

// A fixture system: a mount table the test rewrites, udev's label and UUID links, no sysfs.
class FixtureSystem {
 public:
  FixtureSystem() {
    m_tree.makeFolder("dev/disk/by-uuid");
    m_tree.makeFolder("dev/disk/by-label");
    m_tree.makeFolder("sys");
    // The root volume, with mount ID 27. Lines from add() name 27 as their parent, so tests must
    // choose other IDs.
    m_lines = {"27 1 8:2 / / rw - ext4 /dev/sda2 rw"};
    write();
  }

  fs::path media(const std::string& name) const { return m_tree.at("media/crew") / name; }
  // A drive on a device of its own, with an optional label and UUID.
  void addDrive(int id, const std::string& folder, const std::string& device,
                const std::string& label = {}, const std::string& uuid = {}) {
    // The target is relative to the link's own folder: dev/disk/by-label/A001 pointing to
    // ../../sdc1 means dev/sdc1 inside the tree. Without a label link the tests expect the mount
    // folder's name as the volume's name.
    if (!label.empty())
      m_tree.makeSymlink(fs::path("dev/disk/by-label") / label, "../../" + device);
    if (!uuid.empty()) m_tree.makeSymlink(fs::path("dev/disk/by-uuid") / uuid, "../../" + device);
    add(id, folder, "exfat", "/dev/" + device);
  }
  void add(int id, const std::string& folder, const std::string& type, const std::string& source) {
    std::string point = media(folder).string();
    // The kernel writes a space in a mount point as \040, since spaces separate the fields:
    // "Ignored Folder" becomes "Ignored\040Folder". The search goes on from the replaced spot,
    // which now holds a backslash, so it ends. Tabs, newlines and backslashes are not escaped
    // here, so folder names must not contain them.
    for (size_t at = point.find(' '); at != std::string::npos; at = point.find(' ', at)) {
      point.replace(at, 1, "\\040");
    }
    // For example, add(40, "A001", "exfat", "/dev/sdc1") gives "40 27 0:40 / <media>/A001 rw -
    // exfat /dev/sdc1 rw". Using the ID as the minor number gives every volume its own device
    // number. New lines go last, so a volume added at a folder already in use is the later mount
    // there.
    m_lines.push_back(std::to_string(id) + " 27 0:" + std::to_string(id) + " / " + point +
                      " rw - " + type + " " + source + " rw");
    write();
  }
  void remove(int id) {
    // A match at position 0 means the line starts with the ID. The space after it keeps 4 from
    // matching 40. An ID that is not in the table removes nothing, which the stalled tests rely
    // on.
    std::erase_if(m_lines, [&](const std::string& line) {
      return line.rfind(std::to_string(id) + " ", 0) == 0;
    });
    write();
  }
  // Deletes only the file. The lines stay in memory, so the next add() or remove() brings back the
  // whole table.
  void removeTable() { fs::remove(m_tree.at("mountinfo")); }

  std::unique_ptr<VolumeWatcher> watcher(Recorder& recorder, const SettingsStore& store,
                                         std::set<std::string> destinations = {}) {
    return watcher(recorder.onMount(), recorder.onUnmount(), store, std::move(destinations));
  }
  std::unique_ptr<VolumeWatcher> watcher(VolumeWatcher::OnMount onMount,
                                         VolumeWatcher::OnUnmount onUnmount,
                                         const SettingsStore& store,
                                         std::set<std::string> destinations = {}) {
    // All four locations lie inside the temporary tree, so the mounts of the machine running the
    // tests do not show up in the fixture's table.
    SystemLocations locations{m_tree.at("mountinfo"), m_tree.at("dev/disk/by-uuid"),
                              m_tree.at("dev/disk/by-label"), m_tree.at("sys")};
    return std::make_unique<VolumeWatcher>(
        store, [destinations] { return destinations; }, std::move(onMount), std::move(onUnmount),
        locations, std::vector<fs::path>{m_tree.at("media")});
  }

 private:
  // Writes the whole table again after each change. Several changes before one rescan() therefore
  // reach the watcher as a single difference.
  void write() {
    std::string text;
    for (const std::string& line : m_lines) text += line + "\n";
    m_tree.writeFile("mountinfo", text);
  }

  testing::TempTree m_tree;
  std::vector<std::string> m_lines;
};

class VolumeWatcherTest : public ::testing::Test {
 protected:
  testing::TempTree m_config;
  SettingsStore m_store{m_config.at("settings.json")};
  FixtureSystem m_system;
  Recorder m_recorder;
};

TEST_F(VolumeWatcherTest, Start_ReportsMountedVolumesOnceThenEveryChangeInOrder) {
  m_system.addDrive(40, "A001", "sdc1", "A001", "EB7F-8DAD");
  m_system.addDrive(41, "untitled", "sdd1");
  std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
  watcher->start();
  // The second start must not repeat the reports: each volume is expected once below.
  watcher->start();
  EXPECT_EQ(
      m_recorder.take(*watcher),
      (std::vector<std::string>{"mount " + m_system.media("A001").string() + " A001",
                                "mount " + m_system.media("untitled").string() + " untitled"}));

  // One reading that lost a card and gained two reports the loss first.
  m_system.remove(40);
  m_system.addDrive(42, "B002", "sde1", "B002");
  // Mounted in the same reading as B002 but missing from the expected reports, as a tmpfs is a
  // pseudo file system. It shows up again when it is unmounted.
  m_system.add(43, "scratch", "tmpfs", "tmpfs");
  watcher->rescan();
  EXPECT_EQ(m_recorder.take(*watcher),
            (std::vector<std::string>{"unmount " + m_system.media("A001").string(),
                                      "mount " + m_system.media("B002").string() + " B002"}));

  // Unchanged table, nothing to tell.
  watcher->rescan();
  EXPECT_TRUE(m_recorder.take(*watcher).empty());

  // Unmounts are passed on unfiltered: the pseudo file system's too.
  m_system.remove(43);
  // Removed after scratch, yet reported before it: both are gone by the next reading, which cannot
  // tell which went first.
  m_system.remove(42);
  watcher->rescan();
  EXPECT_EQ(m_recorder.take(*watcher),
            (std::vector<std::string>{"unmount " + m_system.media("B002").string(),
                                      "unmount " + m_system.media("scratch").string()}));
}

TEST_F(VolumeWatcherTest, AVolumeReplacedAtItsMountPointIsUnmountedThenMounted) {
  m_system.addDrive(40, "CARD", "sdc1");
  std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
  watcher->start();
  m_recorder.take(*watcher);
  // Removal and replacement fall between two readings, so folder and name look the same before and
  // after. Comparing mount points alone would find no change and miss the new card.
  m_system.remove(40);
  m_system.addDrive(44, "CARD", "sdf1", {}, "1111-2222");
  watcher->rescan();
  EXPECT_EQ(m_recorder.take(*watcher),
            (std::vector<std::string>{"unmount " + m_system.media("CARD").string(),
                                      "mount " + m_system.media("CARD").string() + " CARD"}));
  // Another volume stacked on top of it is a new volume there too.
  m_system.add(45, "CARD", "fuse.fusefat", "/tmp/card.img");
  watcher->rescan();
  EXPECT_EQ(m_recorder.take(*watcher),
            (std::vector<std::string>{"unmount " + m_system.media("CARD").string(),
                                      "mount " + m_system.media("CARD").string() + " CARD"}));
}

TEST_F(VolumeWatcherTest, IgnoredNamesExcludedNamesAndProjectDrivesAreNotReportedOnMount) {
  m_store.setValue("ignoredVolumeNames", {"Ignored Folder", "IGNORED_LABEL"});
  // Each drive but the one with ID 44 is held back for a different reason: 40 by its folder name
  // although its label differs, 41 by its label, 42 by a name that is not in the setting, 43 by
  // its UUID being among the destinations, and 46 by its file system type.
  m_system.addDrive(40, "Ignored Folder", "sdc1", "SOME_LABEL");
  m_system.addDrive(41, "plain", "sdd1", "IGNORED_LABEL");
  m_system.addDrive(42, "mac", "sde1", "Macintosh HD");
  m_system.addDrive(43, "Main", "sdf1", "Main", "MAIN-UUID");
  m_system.addDrive(44, "card", "sdg1", "CARD");
  m_system.add(46, "proc", "proc", "proc");
  std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store, {"MAIN-UUID"});
  watcher->start();
  EXPECT_EQ(m_recorder.take(*watcher),
            std::vector<std::string>{"mount " + m_system.media("card").string() + " CARD"});

  // The project's drive still has its unmount passed on.
  m_system.remove(43);
  watcher->rescan();
  EXPECT_EQ(m_recorder.take(*watcher),
            std::vector<std::string>{"unmount " + m_system.media("Main").string()});
}

TEST_F(VolumeWatcherTest, IgnoredVolumeNames_OtherThanAListOfTextIgnoresNothing) {
  m_system.addDrive(40, "card", "sdc1");
  // "card" is the drive's own folder name, so reading the bare text as a list of one, or keeping
  // the valid part of the mixed list, would hide the drive. One report for each value shows that
  // the whole setting is disregarded.
  for (const nlohmann::json& value :
       {nlohmann::json("card"), nlohmann::json::array({"card", 1}), nlohmann::json(3)}) {
    SCOPED_TRACE(value.dump());
    m_store.setValue("ignoredVolumeNames", value);
    std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
    watcher->start();
    EXPECT_EQ(m_recorder.take(*watcher).size(), 1u);
  }
}

TEST_F(VolumeWatcherTest, Stop_EndsReportsUntilTheNextStart) {
  m_system.addDrive(40, "card", "sdc1");
  std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
  watcher->stop();  // never started: nothing happens
  EXPECT_FALSE(watcher->isStarted());
  watcher->start();
  EXPECT_EQ(m_recorder.take(*watcher).size(), 1u);

  watcher->stop();
  m_system.addDrive(41, "later", "sdd1");
  // Asking a stopped watcher for a reading is allowed and tells nothing. It must also count as
  // settled, or the take below would time out.
  watcher->rescan();
  EXPECT_TRUE(m_recorder.take(*watcher).empty());
  // A further start reports everything mounted again.
  watcher->start();
  // Two, not one: stopping forgets what was already reported, so "card" is told again along with
  // "later".
  EXPECT_EQ(m_recorder.take(*watcher).size(), 2u);
}

TEST_F(VolumeWatcherTest, AnUnreadableTableIsNoReasonToThinkEveryVolumeGone) {
  m_system.addDrive(40, "card", "sdc1");
  std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
  watcher->start();
  m_recorder.take(*watcher);
  m_system.removeTable();
  watcher->rescan();
  EXPECT_TRUE(m_recorder.take(*watcher).empty());
  // Readable again: the difference to the last reading that worked.
  m_system.addDrive(41, "other", "sdd1");
  // The table is back with both drives. Only "other" is told, because the failed reading left the
  // known volumes as they were.
  watcher->rescan();
  EXPECT_EQ(m_recorder.take(*watcher),
            std::vector<std::string>{"mount " + m_system.media("other").string() + " other"});

  // Started while the table cannot be read: the first reading that works reports everything.
  watcher->stop();
  m_system.removeTable();
  watcher->start();
  EXPECT_TRUE(watcher->isStarted());
  EXPECT_TRUE(m_recorder.take(*watcher).empty());
  m_system.addDrive(42, "third", "sde1");
  watcher->rescan();
  // All three drives, since stop() dropped the earlier state and the failed first reading put
  // nothing in its place.
  EXPECT_EQ(m_recorder.take(*watcher).size(), 3u);
}

TEST_F(VolumeWatcherTest, ACallbackThatStopsTheWatcherEndsTheReport) {
  m_system.addDrive(40, "one", "sdc1");
  m_system.addDrive(41, "two", "sdd1");
  // The callback needs the watcher before it exists, so it captures this pointer, which has to be
  // set before start().
  VolumeWatcher* watcher = nullptr;
  std::vector<std::string> mounted;
  std::unique_ptr<VolumeWatcher> owned = m_system.watcher(
      [&](const VolumeInfo& volume) {
        mounted.push_back(volume.name);
        // Stops the watcher from inside its own report. The second volume, found by the same
        // reading, must then not be told.
        watcher->stop();
      },
      [](const fs::path&) {}, m_store);
  watcher = owned.get();
  watcher->start();
  EXPECT_TRUE(Recorder::settled(*watcher));
  EXPECT_EQ(mounted, std::vector<std::string>{"one"});
  EXPECT_FALSE(watcher->isStarted());
}

// Volumes whose facts hang: their device is an image on a drive that stops answering, as a
// failing disk's reads or a hung network mount's would.
class VolumeWatcherStalledTest : public VolumeWatcherTest {
 protected:
  void SetUp() override {
    m_tree.writeFile("backing/card.img", std::string(4096, '\0'));
    // Where the drive cannot be set up, the tests are skipped, but on continuous integration they
    // fail, so that missing coverage is noticed there.
    try {
      m_drive.emplace(m_tree.at("backing"), m_tree.makeFolder("drive"));
    } catch (const std::exception& error) {
      if (testing::isContinuousIntegration()) FAIL() << error.what();
      GTEST_SKIP() << error.what();
    }
  }
  void TearDown() override {
    // gtest calls TearDown even after SetUp skipped or failed, and the drive is then empty.
    if (!m_drive) return;
    // Has to come before the wait: threads still held by the drive could not finish.
    m_drive->answer();
    // No thread is left reading the drive when it goes.
    EXPECT_TRUE(waitFor([] { return OwnedThreads::abandonedRunning() == 0; }));
  }

  // Mounts a volume at "<folder>" whose facts hang while the drive stalls.
  void addHungVolume(int id, const std::string& folder) {
    m_system.add(id, folder, "exfat", (m_drive->path() / "card.img").string());
  }
  // Runs the event loop until `done` holds; bounded, so a fault fails instead of hanging.
  static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
  std::string mount(const std::string& folder, const std::string& name) const {
    return "mount " + m_system.media(folder).string() + " " + name;
  }

  // Declared before the drive, so it is destroyed after it and the backing folder outlives the
  // drive that uses it.
  testing::TempTree m_tree;
  std::optional<testing::StallingDrive> m_drive;
};

TEST_F(VolumeWatcherStalledTest, AHungVolumeHoldsNeitherTheReadingNorACardBesideIt) {
  std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
  watcher->start();
  // Lets the first reading finish before the stall, so that only the volumes added below are
  // affected by it.
  EXPECT_TRUE(m_recorder.take(*watcher).empty());

  m_drive->stall(std::chrono::seconds(10));
  addHungVolume(50, "HUNG");
  m_system.addDrive(51, "CARD", "sdc1");
  watcher->rescan();
  // Expected first in the list: rescan() has to return before either volume is reported, so it
  // waits for no facts.
  m_recorder.events.push_back("rescan returned");
  // The card seen after the hung volume is not held back for good.
  EXPECT_TRUE(waitFor([&] { return m_recorder.events.size() >= 2; }));
  // Takes without waiting for the watcher to settle, which it cannot do while the hung volume is
  // outstanding.
  EXPECT_EQ(m_recorder.take(),
            (std::vector<std::string>{"rescan returned", mount("CARD", "CARD")}));
  EXPECT_GT(m_drive->heldCalls(), 0);

  // The hung volume is reported once it answers.
  m_drive->answer();
  EXPECT_EQ(m_recorder.take(*watcher), std::vector<std::string>{mount("HUNG", "HUNG")});
}

TEST_F(VolumeWatcherStalledTest, AVolumeGoneWhileItsFactsHangIsNeverReportedMounted) {
  const std::string unmount = "unmount " + m_system.media("HUNG").string();
  struct Case {
    const char* name;
    bool replaced;  // another volume mounted at its folder
    std::vector<std::string> afterAnswer;
  };
  for (const Case& test :
       {Case{"unmounted", false, {}}, Case{"replaced", true, {mount("HUNG", "NEW")}}}) {
    SCOPED_TRACE(test.name);
    std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
    watcher->start();
    EXPECT_TRUE(m_recorder.take(*watcher).empty());
    m_drive->stall(std::chrono::seconds(10));
    // The count carries over from one case to the next, so progress is measured against its value
    // here.
    const int held = m_drive->heldCalls();
    addHungVolume(50, "HUNG");
    watcher->rescan();
    // Goes on only once a call is really held. Otherwise the volume could be gone before anyone
    // asked for its facts, and the case would prove nothing.
    EXPECT_TRUE(waitFor([&] { return m_drive->heldCalls() > held; }));

    m_system.remove(50);
    if (test.replaced) m_system.addDrive(52, "HUNG", "sdh1", "NEW");
    // The unmount is expected although the mount was never told. In the replaced case the mount of
    // "NEW" follows only after the event loop has run, so it is not in the take right below.
    watcher->rescan();
    // The unmount is told at once.
    EXPECT_EQ(m_recorder.take(), std::vector<std::string>{unmount});
    m_drive->answer();
    EXPECT_EQ(m_recorder.take(*watcher), test.afterAnswer);
    // Clears the table for the next case. In the first case no volume 52 exists, and this changes
    // nothing.
    m_system.remove(52);
  }
}

TEST_F(VolumeWatcherStalledTest, StoppingOrDestroyingTheWatcherNeverWaitsForAHungVolume) {
  addHungVolume(50, "HUNG");
  struct Case {
    const char* name;
    bool destroy;  // else stopped and started again
    std::vector<std::string> expected;
  };
  for (const Case& test :
       {Case{"destroyed", true, {"started", "destroyed"}},
        Case{"restarted", false, {"started", "restarted", mount("HUNG", "HUNG")}}}) {
    SCOPED_TRACE(test.name);
    // Needed in each round, because the previous one ended by letting the drive answer.
    m_drive->stall(std::chrono::seconds(10));
    const int held = m_drive->heldCalls();
    std::unique_ptr<VolumeWatcher> watcher = m_system.watcher(m_recorder, m_store);
    watcher->start();
    m_recorder.events.push_back("started");
    EXPECT_TRUE(waitFor([&] { return m_drive->heldCalls() > held; }));
    if (test.destroy) {
      watcher.reset();
      m_recorder.events.push_back("destroyed");
    } else {
      // Restarts while the first reading is still held, so two readings of the same volume are
      // under way. A single mount report shows that the older one was dropped.
      watcher->stop();
      watcher->start();
      m_recorder.events.push_back("restarted");
    }
    // What the first reading brings back is dropped; the new start's reading is reported once.
    m_drive->answer();
    // Waits for the abandoned threads too, so that a late result has had its chance to cause a
    // wrong report before the comparison.
    EXPECT_TRUE(waitFor([&] {
      return OwnedThreads::abandonedRunning() == 0 && (!watcher || watcher->isSettled());
    }));
    EXPECT_EQ(m_recorder.take(), test.expected);
  }
}

// The real mount table: as root, a tmpfs and a loop-mounted ext4 come and go, and the kernel's
// change mark on /proc/self/mountinfo brings the events without anyone asking.
TEST(VolumeWatcherRealMounts, KernelChangesArriveInOrderAndPseudoFileSystemsNeverMount) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs, MountKind::ext4);
  testing::TempTree config;
  SettingsStore store(config.at("settings.json"));
  testing::Mounts mounts;
  std::vector<std::string> events;
  // The closing slash keeps a folder whose name merely begins like this root, such as "m10" beside
  // "m1", from matching.
  const std::string mine = mounts.root().string() + "/";
  VolumeWatcher watcher(
      store, [] { return std::set<std::string>{}; },
      [&](const VolumeInfo& volume) {
        events.push_back("mount " + volume.url.string() + " " + volume.name);
      },
      // Other test programs mount and unmount too: keep only this test's.
      [&](const fs::path& url) {
        if (url.string().rfind(mine, 0) == 0) events.push_back("unmount " + url.string());
      },
      SystemLocations{}, {mounts.root()});
  watcher.start();
  EXPECT_TRUE(Recorder::settled(watcher));
  EXPECT_TRUE(events.empty());

  testing::Mount scratch = mounts.mountTmpfs(64 * 1024);
  // Mounted after the tmpfs, so a wrong report for the tmpfs would appear beside this one and fail
  // the comparison.
  testing::Mount drive = mounts.mountExt4("SHOOT_B", "0b6c7e7a-8a3b-4c55-9d1e-2f3a4b5c6d7e", 16);
  std::vector<std::string> expected = {"mount " + drive.path().string() + " SHOOT_B"};
  // Waits for at least the expected number, not exactly it, so a surplus event ends the wait and
  // is caught by the comparison.
  EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= expected.size(); }, 10000));
  EXPECT_EQ(events, expected);

  drive.unmount();
  expected.push_back("unmount " + drive.path().string());
  // Waits for the first unmount before making the second, so the kernel's order is visible. Two
  // unmounts seen in one reading would not show which came first.
  EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= expected.size(); }, 10000));
  scratch.unmount();
  expected.push_back("unmount " + scratch.path().string());
  EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= expected.size(); }, 10000));
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace ardentwick
