/*
 * Runs the copy engine on real files in a temporary tree and checks both its per-file result and
 * what is left on the destination drives. A test adds card files, turns them into a job with
 * makeJob, alters the job, the files or the engine's hooks, and calls run. Result files are read
 * by their place in the job's list, and problems are looked up by destination folder. The tests go
 * from copies the project already records, through resume and read-back, to failures that must
 * stay with one file or drive, and end with the order of folder syncs.
 */
#include "engine/copy/card_copier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "engine/platform/date.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "tests/engine/copy/copy_fixture.h"
#include "tests/support/test_environment.h"

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

class CardCopierTest : public CopyFixture {
 protected:
  // Copies left beside `copy` under its ".mismatch-" names.
  static std::vector<fs::path> setAsideCopies(const fs::path& copy) {
    std::vector<fs::path> found;
    for (const fs::path& path : tree(copy.parent_path())) {
      if (path.filename().string().rfind(copy.filename().string() + ".mismatch-", 0) == 0) {
        found.push_back(path);
      }
    }
    return found;
  }

  static ino_t inodeOf(const fs::path& path) {
    // A file kept in place keeps its inode, while a new file renamed over it brings its own. If
    // stat fails, the zeroed struct gives 0 along with a failed expectation.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
  }

  // A copy of `file` with the card's bytes in an earlier card folder of each of `drives`, as
  // the project record would name it.
  ExistingCopy recordedCopy(const CopyJob& job, const SourceFile& file, std::set<int> drives) {
    ExistingCopy copy{sourceHash(file), drives, {}};
    for (int drive : drives) {
      // The numbers in `drives` are indexes into job.destinations: {0, 2} means the first and the
      // third. Card00 lies beside the destination folder, not in it, so a test can still check
      // that the destination wasn't created.
      fs::path earlier = job.destinations[static_cast<size_t>(drive)].parent_path() / "Card00";
      fs::path place = m_tree.writeFile(earlier / file.relativePath,
                                        m_tree.readFile(cardRoot() / file.relativePath));
      copy.places.emplace(drive, place);
    }
    return copy;
  }

  // Flips one byte of a copy in place.
  static void corrupt(const fs::path& path) {
    // "r+b" opens the file without cutting it off, so the size stays and only the bytes give the
    // change away. A 40,000-byte file changes at offset 20,000.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    long middle = static_cast<long>(fs::file_size(path) / 2);
    std::fseek(file, middle, SEEK_SET);
    int byte = std::fgetc(file);
    // Reading moved the position on by one, and C also asks for a seek between a read and a write
    // on the same stream.
    std::fseek(file, middle, SEEK_SET);
    // Exclusive or with a non-zero value gives a different byte whatever was there. An empty file
    // has no middle byte, so it gets an 'x' and grows by one.
    std::fputc(byte == EOF ? 'x' : byte ^ 0x5a, file);
    std::fclose(file);
  }
};

TEST_F(CardCopierTest, RecordedCopiesOnEveryDrive_AreReadBackAndSkippedWithoutWriting) {
  addTypicalCard();
  CopyJob job = makeJob({"drive1", "drive2"});
  for (const SourceFile& file : m_files) {
    job.existingCopies[file.relativePath] = recordedCopy(job, file, {0, 1});
  }

  CardCopyResult result = run(job);

  ASSERT_TRUE(result.verified());
  for (size_t index = 0; index < m_files.size(); ++index) {
    EXPECT_TRUE(result.files[index].skipped);
    EXPECT_EQ(result.files[index].xxh64, sourceHash(m_files[index]));
    EXPECT_EQ(result.files[index].skippedOn, job.destinations);
  }
  EXPECT_FALSE(fs::exists(job.destinations[0]));
  EXPECT_FALSE(fs::exists(job.destinations[1]));
  ASSERT_FALSE(m_progress.empty());
  // Nothing is left to write, so the total is 0: reading the recorded copies back isn't counted in
  // it.
  EXPECT_EQ(m_progress.back().bytesTotal, 0);
  EXPECT_EQ(m_progress.back().bytesPerSecond, 0);
}

TEST_F(CardCopierTest, RecordedCopiesOnTwoOfThreeDrives_CopyToTheThirdOnly) {
  addTypicalCard();
  CopyJob job = makeJob({"drive1", "drive2", "drive3"});
  for (const SourceFile& file : m_files) {
    job.existingCopies[file.relativePath] = recordedCopy(job, file, {0, 2});
  }

  CardCopyResult result = run(job);

  ASSERT_TRUE(result.verified());
  for (const FileResult& file : result.files) {
    EXPECT_FALSE(file.skipped);
    EXPECT_EQ(file.skippedOn, (std::vector<fs::path>{job.destinations[0], job.destinations[2]}));
    expectGoodCopy(job.destinations[1], file.file);
  }
  EXPECT_FALSE(fs::exists(job.destinations[0]));
  EXPECT_FALSE(fs::exists(job.destinations[2]));
}

// The record says the drive holds the clip, and a file of the recorded size is there: only its
// bytes can tell. A copy that cannot be shown to hold the card's bytes never counts.
TEST_F(CardCopierTest, RecordedCopyThatIsNotTheCardsBytes_IsCopiedAgainAndVerifies) {
  struct Case {
    const char* name;
    std::function<void(CopyJob& job, const SourceFile& file)> spoil;
    bool setAside;  // the wrong copy is kept under its ".mismatch-" name
  };
  const Case cases[] = {
      {"same size, other bytes",
       [&](CopyJob& job, const SourceFile& file) {
         // The size is the card file's, and 99 differs from the 1 to 4 the card files are made
         // with, so this copy passes a size check and fails on its bytes.
         m_tree.writeFileOfSize(job.existingCopies.at(file.relativePath).places.at(0),
                                static_cast<std::uint64_t>(file.size), 99);
       },
       true},
      {"unreadable: a folder in its place",
       [&](CopyJob& job, const SourceFile& file) {
         fs::path place = job.existingCopies.at(file.relativePath).places.at(0);
         fs::remove(place);
         m_tree.makeFolder(place);
       },
       false},
      {"its folder is a link off the drive",
       [&](CopyJob& job, const SourceFile& file) {
         // The clip moves outside and its folder becomes a link to the new place, so the old path
         // still leads to the right bytes and is refused only for leaving the drive. fs::remove
         // takes a folder only when it's empty, so the clip has to be moved out first.
         fs::path place = job.existingCopies.at(file.relativePath).places.at(0);
         fs::path outside = m_tree.makeFolder(std::string("outside-") + file.relativePath);
         fs::rename(place, outside / place.filename());
         fs::remove(place.parent_path());
         m_tree.makeSymlink(place.parent_path(), outside);
       },
       false},
      {"its place is not known",
       [&](CopyJob& job, const SourceFile& file) {
         job.existingCopies.at(file.relativePath).places.clear();
       },
       false},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts with a list of one, so that result.files[0] is its own clip. The number
    // gives it a name, bytes and a drive that earlier cases didn't use.
    m_files.clear();
    ++number;
    SourceFile file = addFile("CLIP" + std::to_string(number) + ".MOV", 40000, number);
    CopyJob job = makeJob({"drive" + std::to_string(number)});
    job.existingCopies[file.relativePath] = recordedCopy(job, file, {0});
    // Taken before spoil runs, since the last case empties the map it comes from.
    const fs::path place = job.existingCopies.at(file.relativePath).places.at(0);
    test.spoil(job, file);

    CardCopyResult result = run(job);

    ASSERT_TRUE(result.verified());
    EXPECT_FALSE(result.files[0].skipped);
    EXPECT_TRUE(result.files[0].skippedOn.empty());
    EXPECT_EQ(result.files[0].xxh64, sourceHash(file));
    expectGoodCopy(job.destinations[0], file);
    EXPECT_EQ(setAsideCopies(place).size(), test.setAside ? 1u : 0u);
    if (test.setAside) {
      EXPECT_FALSE(fs::exists(place));
      EXPECT_EQ(fs::file_size(setAsideCopies(place)[0]), static_cast<std::uintmax_t>(file.size));
      // The result tells the recorder which recorded copy turned out to be something else.
      EXPECT_EQ(result.files[0].refutedCopies,
                (std::map<fs::path, fs::path>{{job.destinations[0], place}}));
    } else {
      EXPECT_TRUE(result.files[0].refutedCopies.empty());
    }
  }
}

TEST_F(CardCopierTest, RecordedHashThatNoLongerMatchesTheCard_CopiesTheFileAfresh) {
  SourceFile file = addFile("A001.MOV", 40000);
  CopyJob job = makeJob({"drive1", "drive2"});
  // Flipping the lowest bit gives a recorded hash that is sure to differ from the card's. The card
  // wins: the result carries the hash of its present bytes, and both drives get a copy.
  job.existingCopies[file.relativePath] = ExistingCopy{sourceHash(file) ^ 1, {0, 1}};

  CardCopyResult result = run(job);

  ASSERT_TRUE(result.verified());
  EXPECT_TRUE(result.files[0].skippedOn.empty());
  EXPECT_EQ(result.files[0].xxh64, sourceHash(file));
  expectGoodCopy(job.destinations[0], file);
  expectGoodCopy(job.destinations[1], file);
}

TEST_F(CardCopierTest, Resume_SetsAsideAWrongCopyReplacesAStalePartAndKeepsAGoodCopy) {
  SourceFile wrong = addFile("CLIP/A001.MOV", 40000, 1);
  SourceFile good = addFile("CLIP/A002.MOV", 30000, 2);
  SourceFile missing = addFile("CLIP/A003.MOV", 20000, 3);
  CopyJob job = makeJob({"drive"});
  fs::path card = job.destinations[0];
  m_tree.writeFile(card / "CLIP/A001.MOV", "left by an interrupted run");
  m_tree.writeFile(card / "CLIP/A002.MOV", m_tree.readFile(cardRoot() / "CLIP/A002.MOV"));
  m_tree.writeFile(card / "CLIP/.A003.MOV.qovapart", "stale");
  // Read before the run: the same number afterwards shows that the good copy was kept and not
  // written again.
  ino_t goodInode = inodeOf(card / "CLIP/A002.MOV");
  job.ownFolders.insert(paths::standardize(card).string());
  job.resume = true;

  CardCopyResult result = run(job);

  ASSERT_TRUE(result.verified());
  for (const SourceFile& file : {wrong, good, missing}) expectGoodCopy(card, file);
  EXPECT_EQ(inodeOf(card / "CLIP/A002.MOV"), goodInode);
  std::vector<fs::path> setAside = setAsideCopies(card / "CLIP/A001.MOV");
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(m_tree.readFile(setAside[0]), "left by an interrupted run");
  EXPECT_TRUE(partFiles(card).empty());
  EXPECT_TRUE(setAsideCopies(card / "CLIP/A002.MOV").empty());
}

// A copy that reads back wrong gets one re-copy; a copy that is wrong twice ends as mismatch
// on that drive only and never keeps the clip's name.
TEST_F(CardCopierTest, CopyThatReadsBackWrong_IsCopiedOnceMoreThenSetAside) {
  struct Case {
    const char* name;
    int corruptions;
    bool verified;
  };
  const Case cases[] = {{"corrupted once", 1, true}, {"corrupted every time", 100, false}};
  SourceFile file = addFile("A001.MOV", 40000);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::path drive1 = std::string("a-") + test.name;
    fs::path drive2 = std::string("b-") + test.name;
    CopyJob job = makeJob({drive1, drive2});
    int corrupted = 0;
    CopyEngine::Configuration configuration = this->configuration();
    // Damages the copy after it's written, so that the read-back has something to find. The first
    // drive is left alone and must come out good in both cases.
    configuration.afterFileWritten = [&](const fs::path& path) {
      if (path.parent_path() == job.destinations[1] && corrupted < test.corruptions) {
        ++corrupted;
        corrupt(path);
      }
    };

    CardCopyResult result = run(CopyEngine(configuration), job);

    // min(1, 2) is 1 and min(100, 2) is 2: a copy is written again once, and a second bad
    // read-back ends the attempts.
    EXPECT_EQ(corrupted, std::min(test.corruptions, 2));
    EXPECT_EQ(result.verified(), test.verified);
    expectGoodCopy(job.destinations[0], file);
    if (test.verified) {
      expectGoodCopy(job.destinations[1], file);
      EXPECT_TRUE(result.files[0].problems.empty());
    } else {
      EXPECT_EQ(result.files[0].failedDestinations, std::vector<fs::path>{job.destinations[1]});
      EXPECT_EQ(result.files[0].problems.at(job.destinations[1]), FileProblem::mismatch);
      EXPECT_FALSE(fs::exists(job.destinations[1] / "A001.MOV"));
      EXPECT_EQ(setAsideCopies(job.destinations[1] / "A001.MOV").size(), 1u);
    }
    EXPECT_EQ(result.files[0].xxh64, sourceHash(file));
    EXPECT_TRUE(partFiles(job.destinations[1]).empty());
  }
}

TEST_F(CardCopierTest, CardFileThatCannotBeRead_FailsUnreadableAndTheNextFileCopies) {
  struct Case {
    const char* name;
    std::function<SourceFile()> make;
  };
  const Case cases[] = {
      {"symbolic link",
       [this] {
         // The target holds 15 bytes, the size given in the entry, so the link itself must be what
         // is refused, not a difference in size.
         m_tree.writeFile("elsewhere.MOV", "not on the card");
         m_tree.makeSymlink("card/LINK.MOV", m_tree.at("elsewhere.MOV"));
         return SourceFile{"LINK.MOV", 15, {}};
       }},
      {"FIFO",
       [this] {
         // Opening a FIFO for reading normally waits for a writer, and there is none here, so an
         // engine that opened it plainly would hang.
         m_tree.makeFifo("card/PIPE.MOV");
         return SourceFile{"PIPE.MOV", 0, {}};
       }},
      {"gone since the scan",
       [] {
         return SourceFile{"GONE.MOV", 10, {}};
       }},
      {"grew since the scan",
       [this] {
         // 30,000 bytes were listed and 40,000 are there. Copying just the listed part would give
         // a cut-off clip, so growth fails the file as shrinking does.
         m_tree.writeFileOfSize("card/GREW.MOV", 40000, 7);
         return SourceFile{"GREW.MOV", 30000, {}};
       }},
      {"shrank since the scan",
       [this] {
         m_tree.writeFileOfSize("card/SHRANK.MOV", 20000, 8);
         return SourceFile{"SHRANK.MOV", 40000, {}};
       }},
  };
  SourceFile next = addFile("NEXT.MOV", 20000);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SourceFile bad = test.make();
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    job.files = {bad, next};

    CardCopyResult result = run(job);

    const FileResult& failed = result.files[0];
    EXPECT_EQ(failed.xxh64, 0u);
    EXPECT_EQ(failed.failedDestinations, job.destinations);
    for (const fs::path& card : job.destinations) {
      EXPECT_EQ(failed.problems.at(card), FileProblem::unreadable);
      EXPECT_FALSE(fs::exists(card / bad.relativePath));
      EXPECT_TRUE(partFiles(card).empty());
      expectGoodCopy(card, next);
    }
    EXPECT_TRUE(result.files[1].failedDestinations.empty());
    EXPECT_EQ(result.failedFiles(), std::vector<std::string>{bad.relativePath});
  }
}

TEST_F(CardCopierTest, FinalNameTakenDuringTheCopy_IsNeverReplaced) {
  SourceFile first = addFile("A001.MOV", 20000, 1);
  SourceFile file = addFile("A002.MOV", 40000, 2);
  CopyJob job = makeJob({"drive1", "drive2"});
  CopyEngine::Configuration configuration = this->configuration();
  // Puts a foreign file on the second drive once the run is under way, before the engine's own
  // copy can take that name.
  configuration.beforeSourceRead = [&](const std::string& path) {
    if (path == file.relativePath) m_tree.writeFile(job.destinations[1] / path, "somebody else's");
  };

  CardCopyResult result = run(CopyEngine(configuration), job);

  expectGoodCopy(job.destinations[0], file);
  expectGoodCopy(job.destinations[1], first);
  EXPECT_EQ(m_tree.readFile(job.destinations[1] / "A002.MOV"), "somebody else's");
  EXPECT_EQ(result.failedFiles(), std::vector<std::string>{"A002.MOV"});
  EXPECT_EQ(result.files[1].failedDestinations, std::vector<fs::path>{job.destinations[1]});
  EXPECT_EQ(result.files[1].problems.at(job.destinations[1]), FileProblem::writeFailed);
  EXPECT_TRUE(partFiles(job.destinations[1]).empty());
}

TEST_F(CardCopierTest, SetAsideNameTaken_TakesTheNextNumber) {
  // The stamp is in local time, so the zone is pinned for the names made here to match those the
  // run makes.
  PinnedTimeZoneAndLocale pinned("UTC");
  SourceFile file = addFile("A001.MOV", 20000);
  CopyJob job = makeJob({"drive"});
  fs::path card = job.destinations[0];
  m_tree.writeFile(card / "A001.MOV", "wrong copy");
  job.ownFolders.insert(paths::standardize(card).string());
  job.resume = true;
  // Whatever second the run sets the copy aside in, its first name is taken.
  Date now = dates::now();
  // One name for each of 120 seconds from now: the stamp the run picks is among them as long as it
  // sets the copy aside within two minutes.
  for (int second = 0; second < 120; ++second) {
    m_tree.writeFile(card.string() + "/A001.MOV.mismatch-" +
                         dates::formatLocalStamp(now + std::chrono::seconds(second)),
                     "taken");
  }

  ASSERT_TRUE(run(job).verified());

  std::vector<fs::path> numbered;
  for (const fs::path& path : setAsideCopies(card / "A001.MOV")) {
    if (m_tree.readFile(path) == "wrong copy") numbered.push_back(path);
  }
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(numbered[0].filename().string().substr(numbered[0].filename().string().size() - 2),
            "-2");
  expectGoodCopy(card, file);
}

TEST_F(CardCopierTest, FailedFolderSync_FailsThatDrivesFilesInThatFolderOnly) {
  struct Case {
    const char* name;
    int error;
    bool failsDrive;
  };
  // EIO means the sync failed, so the files in that folder can't be counted as stored. EINVAL and
  // ENOTSUP say that the file system doesn't offer it, which is logged but fails no file.
  const Case cases[] = {{"EIO", EIO, true}, {"EINVAL", EINVAL, false}, {"ENOTSUP", ENOTSUP, false}};
  addFile("CLIP/A001.MOV", 20000, 1);
  addFile("CLIP/A002.MOV", 20000, 2);
  addFile("INDEX.XML", 100, 3);
  auto sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = setLogSink(sink);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_calls.clear();
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    fs::path failing = job.destinations[1] / "CLIP";
    m_calls.add({Operation::fsyncFolder, failing.string(), test.error});

    CardCopyResult result = run(job);

    EXPECT_TRUE(result.files[2].failedDestinations.empty());  // INDEX.XML lies in the card folder
    for (size_t index = 0; index < 2; ++index) {
      const FileResult& file = result.files[index];
      if (test.failsDrive) {
        EXPECT_EQ(file.failedDestinations, std::vector<fs::path>{job.destinations[1]});
        EXPECT_EQ(file.problems.at(job.destinations[1]), FileProblem::writeFailed);
      } else {
        EXPECT_TRUE(file.failedDestinations.empty());
      }
    }
    bool logged = false;
    // The sink gathers records over all cases, but the folder's path holds the case name, so a
    // record from an earlier case can't satisfy this check.
    for (const LogRecord& record : sink->records()) {
      logged = logged || record.message.find(failing.string()) != std::string::npos;
    }
    EXPECT_TRUE(logged);
  }
  setLogSink(previous);
}

// Records the order of renames into folders and folder syncs.
class RecordingFileCalls : public FileCalls {
 public:
  // `sync` is true for a folder sync and false for a change to what the folder holds. The place in
  // `events` is the order in time.
  struct Event {
    bool sync;
    fs::path folder;
  };
  int renameNoReplace(const std::string& from, const std::string& to) override {
    // Notes the target's folder only, and before the call, so a refused rename counts as a change
    // too.
    events.push_back({false, fs::path(to).parent_path()});
    return FileCalls::renameNoReplace(from, to);
  }
  int mkdir(const std::string& path, mode_t mode) override {
    int result = FileCalls::mkdir(path, mode);
    if (result == 0) events.push_back({false, fs::path(path).parent_path()});
    return result;
  }
  int mkdirat(int folderFd, const std::string& name, mode_t mode) override {
    int result = FileCalls::mkdirat(folderFd, name, mode);
    if (result == 0) {
      // There is no path here, only a descriptor; on Linux the link under /proc/self/fd names the
      // folder it's open on.
      events.push_back({false, fs::read_symlink("/proc/self/fd/" + std::to_string(folderFd))});
    }
    return result;
  }
  int fsyncFolder(const std::string& path) override {
    events.push_back({true, fs::path(path)});
    return FileCalls::fsyncFolder(path);
  }
  std::vector<Event> events;
};

TEST_F(CardCopierTest, EveryChangedFolder_IsSyncedAfterItsLastChange) {
  addTypicalCard();
  CopyJob job = makeJob({"drive"});
  RecordingFileCalls calls;
  CopyEngine::Configuration configuration = this->configuration();
  configuration.fileCalls = &calls;

  ASSERT_TRUE(run(CopyEngine(configuration), job).verified());

  std::map<fs::path, size_t> lastChange;
  std::map<fs::path, size_t> lastSync;
  // Later events overwrite earlier ones, so each map ends up with the last index for a folder.
  // Changes at 3 and 7 with syncs at 5 and 9 leave 7 and 9, which passes.
  for (size_t index = 0; index < calls.events.size(); ++index) {
    (calls.events[index].sync ? lastSync : lastChange)[calls.events[index].folder] = index;
  }
  // Renames into the card's folders, and the folders that hold each folder made.
  for (const char* folder :
       {"CLIP/SUB", "CLIP", "", "..", "../..", "../../..", "../../../..", "../../../../.."}) {
    // The empty string is the card folder itself, and each ".." goes one level up towards the
    // project root. The lookup needs the same spelling as the recorded events, hence standardize.
    fs::path path = paths::standardize(job.destinations[0] / folder);
    ASSERT_TRUE(lastChange.count(path)) << path;
    ASSERT_TRUE(lastSync.count(path)) << path;
    EXPECT_GT(lastSync[path], lastChange[path]) << path;
  }
  // Nothing above the project root changed.
  EXPECT_FALSE(lastSync.count(paths::standardize(job.destinations[0] / "../../../../../..")));
}

}  // namespace
}  // namespace ardentwick::testing
