/*
 * Runs the copy engine over a temporary folder tree and checks the files on disk, the returned
 * results and the recorded callbacks. A test adds files to the card before it calls makeJob,
 * because the job takes the file list as it stands at that moment. The fixture's run helper clears
 * m_progress and m_created before it starts the engine, so both describe the latest run. Hooks in
 * the configuration fire at a named file, which lets a test cancel, swap the card or bring two
 * runs together at a known point.
 */
#include "engine/copy/copy_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/platform/error.h"
#include "engine/platform/paths.h"
#include "tests/engine/copy/copy_fixture.h"

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

class CopyEngineTest : public CopyFixture {};

TEST_F(CopyEngineTest, ThreeDestinations_VerifyEveryFileWithSourceTimesAndNoPartFiles) {
  addTypicalCard();
  CopyJob job = makeJob({"drive1", "drive2", "drive3"});

  CardCopyResult result = run(job);

  ASSERT_TRUE(result.verified());
  ASSERT_EQ(result.files.size(), m_files.size());
  // Results are paired with the job's files by index, so this also fixes their order.
  for (size_t index = 0; index < m_files.size(); ++index) {
    const FileResult& file = result.files[index];
    EXPECT_EQ(file.file, m_files[index]);
    EXPECT_EQ(file.xxh64, sourceHash(m_files[index])) << file.file.relativePath;
    EXPECT_FALSE(file.skipped);
    EXPECT_TRUE(file.failedDestinations.empty());
    EXPECT_TRUE(file.skippedOn.empty());
  }
  for (const fs::path& card : job.destinations) {
    for (const SourceFile& file : m_files) {
      expectGoodCopy(card, file);
      timespec source = modifiedTime(cardRoot() / file.relativePath);
      timespec copy = modifiedTime(card / file.relativePath);
      // The fixture gives each card file its own second plus 123456789 nanoseconds, so a copy that
      // kept whole seconds alone, or took the time of writing, fails here.
      EXPECT_EQ(copy.tv_sec, source.tv_sec) << file.relativePath;
      EXPECT_EQ(copy.tv_nsec, source.tv_nsec) << file.relativePath;
    }
    EXPECT_TRUE(partFiles(card).empty());
  }
  // Each card folder the run makes is reported once, in the order of the job's destinations.
  EXPECT_EQ(m_created, job.destinations);
}

TEST_F(CopyEngineTest, Progress_CountsEveryDriveAndEndsEachPhaseAtTheTotal) {
  addTypicalCard();
  CopyJob job = makeJob({"drive1", "drive2"});

  run(job);

  std::int64_t total = 0;
  // Bytes count once per drive: the typical card holds 50386 + 0 + 16384 = 66770 bytes, so two
  // drives give a total of 133540.
  for (const SourceFile& file : m_files) total += 2 * file.size;
  ASSERT_FALSE(m_progress.empty());
  // Splits the reports at the first verifying one. Both parts must hold something, or std::prev
  // below would step before the beginning; the loop then proves that no copying report follows a
  // verifying one.
  auto firstVerifying =
      std::find_if(m_progress.begin(), m_progress.end(),
                   [](const CopyProgress& p) { return p.phase == CopyPhase::verifying; });
  ASSERT_NE(firstVerifying, m_progress.begin());
  ASSERT_NE(firstVerifying, m_progress.end());
  for (auto it = m_progress.begin(); it != m_progress.end(); ++it) {
    EXPECT_EQ(it->phase, it < firstVerifying ? CopyPhase::copying : CopyPhase::verifying);
    EXPECT_EQ(it->bytesTotal, total);
    EXPECT_LE(it->bytesDone, total);
    EXPECT_GE(it->bytesPerSecond, 0);
  }
  // Each phase reaches the full total by itself; the two phases are not added together.
  EXPECT_EQ(std::prev(firstVerifying)->bytesDone, total);
  EXPECT_EQ(m_progress.back().bytesDone, total);
  EXPECT_EQ(m_progress.back().currentFile, m_files.back().relativePath);
}

TEST_F(CopyEngineTest, NoDestinations_Fails) {
  addTypicalCard();
  CopyJob job(cardRoot(), m_files, {});
  try {
    run(job);
    FAIL() << "expected noDestinations";
  } catch (const CopyFailure& failure) {
    EXPECT_EQ(failure, CopyFailure::noDestinations());
  }
}

// Which card folders that exist when a job starts may be used.
TEST_F(CopyEngineTest, ExistingCardFolder_IsUsedOnlyWhenTheProjectMadeItAndItMayBeFilled) {
  struct Case {
    const char* name;
    bool own;
    bool holdsAFile;
    bool resume;
    bool accepted;
  };
  // Being listed in ownFolders is needed but not enough: an own folder that holds a file is
  // refused until resume is set, while resume alone does not open a foreign folder.
  const Case cases[] = {
      {"foreign and empty", false, false, false, false},
      {"foreign and filled, resuming", false, true, true, false},
      {"own and empty", true, false, false, true},
      {"own and filled", true, true, false, false},
      {"own and filled, resuming", true, true, true, true},
  };
  addFile("A001.MOV", 5000);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case gets its own drive, because a card folder left behind by one case would change the
    // starting state of the next.
    fs::path drive = std::string("drive-") + test.name;
    CopyJob job = makeJob({drive});
    fs::path card = job.destinations[0];
    m_tree.makeFolder(card);
    if (test.holdsAFile) m_tree.writeFile(card / "NOTES.TXT", "kept");
    // ownFolders holds standardized path strings, so the folder is entered in that form and not as
    // makeJob built it.
    if (test.own) job.ownFolders.insert(paths::standardize(card).string());
    job.resume = test.resume;

    if (test.accepted) {
      EXPECT_TRUE(run(job).verified());
      expectGoodCopy(card, m_files[0]);
      // The folder was there before the run, so it must not be reported as created.
      EXPECT_TRUE(m_created.empty());
    } else {
      try {
        run(job);
        ADD_FAILURE() << "expected destinationExists";
      } catch (const CopyFailure& failure) {
        EXPECT_EQ(failure, CopyFailure::destinationExists(card));
      }
      // A refusal has to come before any copying, so not even the first file may have arrived.
      EXPECT_FALSE(fs::exists(card / "A001.MOV"));
    }
    // Checked for accepted and refused jobs alike: a file that is not part of the job keeps its
    // content either way.
    if (test.holdsAFile) {
      EXPECT_EQ(m_tree.readFile(card / "NOTES.TXT"), "kept");
    }
  }
}

// Cancelling leaves no part file; card folders the run made go when they hold nothing, and
// finished copies always stay.
TEST_F(CopyEngineTest, Cancel_LeavesNoPartFilesAndRemovesOnlyEmptyFoldersTheRunMade) {
  struct Case {
    const char* name;
    const char* stopBeforeReading;  // relative path; nothing: stop after the last copy
    bool cardFolderStays;
    std::vector<std::string> copiesLeft;
  };
  const std::vector<Case> cases = {
      {"while the first file copies", "CLIP/A001C001.MOV", false, {}},
      {"while the third file copies",
       "CLIP/SUB/A001C002.MOV",
       true,
       {"CLIP/A001C001.MOV", "EMPTY.XML"}},
      {"while verifying",
       nullptr,
       true,
       {"CLIP/A001C001.MOV", "EMPTY.XML", "CLIP/SUB/A001C002.MOV"}},
  };
  addTypicalCard();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::stop_source stop;
    CopyEngine::Configuration configuration = this->configuration();
    std::string trigger = test.stopBeforeReading ? test.stopBeforeReading : "";
    configuration.beforeSourceRead = [&](const std::string& path) {
      if (path == trigger) stop.request_stop();
    };
    // Handles the case without a file to stop before. The path lies on a destination, so its file
    // name is compared, not its path on the card. The hook may fire again for the other drive;
    // repeating request_stop has no effect.
    configuration.afterFileWritten = [&](const fs::path& path) {
      if (trigger.empty() && path.filename() == "A001C002.MOV") stop.request_stop();
    };
    fs::path drive1 = std::string("a-") + test.name;
    fs::path drive2 = std::string("b-") + test.name;
    CopyJob job = makeJob({drive1, drive2});

    EXPECT_THROW(run(CopyEngine(configuration), job, stop.get_token()), Cancelled);

    for (const fs::path& card : job.destinations) {
      // The search starts one level above the card folder. In the first case the card folder is
      // gone, and partFiles returns an empty list for a missing folder, so searching there would
      // prove nothing.
      EXPECT_TRUE(partFiles(m_tree.at(card.parent_path())).empty());
      EXPECT_EQ(fs::exists(card), test.cardFolderStays) << card;
      for (const std::string& copy : test.copiesLeft) EXPECT_TRUE(fs::exists(card / copy)) << copy;
      // Two copies left marks the case stopped before CLIP/SUB/A001C002.MOV. CLIP stays because it
      // holds a finished copy, while CLIP/SUB has nothing in it and must be gone.
      if (test.copiesLeft.size() == 2) {
        EXPECT_FALSE(fs::exists(card / "CLIP/SUB")) << card;
      }
      // The project's own folders above the card folder are never removed.
      EXPECT_TRUE(fs::is_directory(card.parent_path())) << card;
    }
  }
}

TEST_F(CopyEngineTest, AlreadyCancelled_StillChecksTheCardFoldersThenStopsBeforeReading) {
  addTypicalCard();
  int reads = 0;
  CopyEngine::Configuration configuration = this->configuration();
  configuration.beforeSourceRead = [&](const std::string&) { ++reads; };
  CopyEngine engine(configuration);
  std::stop_source stop;
  // The stop is requested before either run starts, so both runs see a token that is already
  // cancelled.
  stop.request_stop();

  CopyJob fine = makeJob({"drive1"});
  EXPECT_THROW(run(engine, fine, stop.get_token()), Cancelled);
  EXPECT_FALSE(fs::exists(fine.destinations[0]));

  // With the same cancelled token, a card folder the job does not own must still surface as
  // destinationExists, not as Cancelled.
  CopyJob foreign = makeJob({"drive2"});
  m_tree.makeFolder(foreign.destinations[0]);
  try {
    run(engine, foreign, stop.get_token());
    ADD_FAILURE() << "expected destinationExists";
  } catch (const CopyFailure& failure) {
    EXPECT_EQ(failure, CopyFailure::destinationExists(foreign.destinations[0]));
  }
  // The counter covers both runs, so neither reached its first source read.
  EXPECT_EQ(reads, 0);
}

// The engine keeps no reference to the progress closure once run has returned or thrown.
TEST_F(CopyEngineTest, ProgressClosure_IsDroppedBeforeRunReturnsOrThrows) {
  addTypicalCard();
  CopyEngine engine(configuration());
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "throwing run" : "finished run");
    auto sentinel = std::make_shared<int>(0);
    CopyJob job = failing ? CopyJob(cardRoot(), m_files, {}) : makeJob({"drive"});
    // The closure owns a second reference to the sentinel, so a copy of it kept inside the engine,
    // which outlives the run, would raise the count above 2. The engine is called directly because
    // the fixture's run helper passes a closure of its own.
    auto progress = [sentinel](const CopyProgress&) { ++*sentinel; };
    try {
      engine.run(job, {}, progress);
    } catch (const CopyFailure&) {
    }
    EXPECT_EQ(sentinel.use_count(), 2);  // this test's sentinel and the lambda above
    if (!failing) {
      EXPECT_GT(*sentinel, 0);
    }
  }
}

TEST_F(CopyEngineTest, TwoRunsOnOneEngine_ProceedAtTheSameTime) {
  addTypicalCard();
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  CopyEngine::Configuration configuration = this->configuration();
  // Each run waits in its first read until the other run is reading too: serial runs never
  // meet there.
  configuration.beforeSourceRead = [&](const std::string& path) {
    if (path != m_files.front().relativePath) return;
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= 2; });
  };
  CopyEngine engine(configuration);
  CopyJob first = makeJob({"drive1"});
  CopyJob second = makeJob({"drive2"});
  std::optional<CardCopyResult> results[2];
  std::vector<CopyProgress> progress[2];
  {
    // The threads join when this block ends, so results and progress can be read afterwards
    // without a lock; until then each thread writes to its own slot. The fixture's run helper
    // would not do here, since it clears and fills members that both runs would share.
    std::jthread one([&] {
      results[0] = engine.run(first, {}, [&](const CopyProgress& p) { progress[0].push_back(p); });
    });
    std::jthread two([&] {
      results[1] = engine.run(second, {}, [&](const CopyProgress& p) { progress[1].push_back(p); });
    });
  }
  EXPECT_EQ(inside, 2);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(results[run]);
    EXPECT_TRUE(results[run]->verified());
    ASSERT_FALSE(progress[run].empty());
    EXPECT_EQ(progress[run].back().phase, CopyPhase::verifying);
  }
  for (const SourceFile& file : m_files) {
    expectGoodCopy(first.destinations[0], file);
    expectGoodCopy(second.destinations[0], file);
  }
}

TEST_F(CopyEngineTest, SourceGoneOrSwapped_EndsWithSourceDisconnected) {
  struct Case {
    const char* name;
    std::function<void(CopyFixture&, const fs::path&)> change;  // before the second file
  };
  const Case cases[] = {
      {"card removed",
       [](CopyFixture&, const fs::path& root) { fs::rename(root, root.string() + ".gone"); }},
      {"another card at the same path",
       [](CopyFixture&, const fs::path& root) {
         // The original is moved aside, not deleted, so its inode stays in use and the new folder
         // must get another. Paths and contents match the old card, which leaves the folder's
         // identity as the difference to detect.
         fs::rename(root, root.string() + ".old");
         fs::copy(root.string() + ".old", root, fs::copy_options::recursive);
       }},
  };
  addTypicalCard();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CopyEngine::Configuration configuration = this->configuration();
    CopyJob job = makeJob({std::string("drive-") + test.name});
    // The change happens before the second file, when the first has already been read from the
    // right card.
    configuration.beforeSourceRead = [&](const std::string& path) {
      if (path == m_files[1].relativePath) test.change(*this, job.sourceRoot);
    };
    try {
      run(CopyEngine(configuration), job);
      ADD_FAILURE() << "expected sourceDisconnected";
    } catch (const CopyFailure& failure) {
      EXPECT_EQ(failure, CopyFailure::sourceDisconnected());
    }
    EXPECT_TRUE(partFiles(job.destinations[0]).empty());
    // Put the card back for the next case.
    fs::remove_all(job.sourceRoot);
    // A case leaves one of these suffixes behind. Any replacement card has just been removed, so
    // the path is free and the original can be renamed back into place.
    for (const char* suffix : {".gone", ".old"}) {
      if (fs::exists(job.sourceRoot.string() + suffix))
        fs::rename(job.sourceRoot.string() + suffix, job.sourceRoot);
    }
  }
}

TEST_F(CopyEngineTest, SourceIdentityOfAnotherCard_FailsBeforeAnythingIsMade) {
  addTypicalCard();
  CopyJob job = makeJob({"drive"});
  std::optional<SourceIdentity> identity = SourceIdentity::of(cardRoot());
  ASSERT_TRUE(identity);
  // Changing the inode while keeping the device describes a different folder on the same file
  // system, although the real card is present and readable.
  identity->inode += 1;
  job.sourceIdentity = identity;
  try {
    run(job);
    FAIL() << "expected sourceDisconnected";
  } catch (const CopyFailure& failure) {
    EXPECT_EQ(failure, CopyFailure::sourceDisconnected());
  }
  // The identity is checked before card folders are made, so a wrong card leaves no trace on the
  // drive.
  EXPECT_FALSE(fs::exists(job.destinations[0]));
}

}  // namespace
}  // namespace ardentwick::testing
