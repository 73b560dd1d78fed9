#include "engine/copy/file_copy_pass.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "engine/copy/aligned_buffer.h"
#include "tests/engine/copy/copy_fixture.h"
#include "tests/support/child_process.h"

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

class FileCopyPassTest : public CopyFixture {
 protected:
  void expectOnlySecondDriveFailed(const CardCopyResult& result, const CopyJob& job,
                                   FileProblem problem) {
    for (const FileResult& file : result.files) {
      SCOPED_TRACE(file.file.relativePath);
      EXPECT_EQ(file.xxh64, sourceHash(file.file));
      EXPECT_EQ(file.failedDestinations, std::vector<fs::path>{job.destinations[1]});
      ASSERT_EQ(file.problems.size(), 1u);
      EXPECT_EQ(file.problems.begin()->second, problem);
      expectGoodCopy(job.destinations[0], file.file);
    }
    EXPECT_TRUE(partFiles(job.destinations[0]).empty());
    EXPECT_TRUE(partFiles(job.destinations[1]).empty());
  }
};

// Where a file system refuses direct I/O the copy goes through the cache, is written back as
// it goes, and is read back after the cache was emptied of it.
TEST_F(FileCopyPassTest, DirectIoRefused_TakesTheCachedRouteAndStillVerifies) {
  struct Case {
    const char* name;
    Operation operation;
    const char* drive;  // the drive the rule aims at; empty: every drive
    int times;
    bool readsBackThroughTheCache;
  };
  const Case cases[] = {
      {"O_DIRECT refused on every drive", Operation::openDirect, "", -1, true},
      {"O_DIRECT refused on one drive", Operation::openDirect, "b-one", -1, true},
      {"direct writes refused after the open", Operation::write, "b-writes", 1, false},
  };
  addTypicalCard();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_calls.clear();
    std::string name = test.drive[0] != '\0' ? std::string(test.drive) : "b-every";
    CopyJob job = makeJob({std::string("a-") + name.substr(2), name});
    m_calls.add({test.operation, test.drive[0] != '\0' ? m_tree.at(test.drive).string() : "",
                 EINVAL, 0, test.times});
    int fdatasyncsBefore = m_calls.count(Operation::fdatasync);

    CardCopyResult result = run(job);

    ASSERT_TRUE(result.verified());
    for (const fs::path& card : job.destinations) {
      for (const SourceFile& file : m_files) expectGoodCopy(card, file);
      EXPECT_TRUE(partFiles(card).empty());
    }
    EXPECT_GT(m_calls.count(Operation::openDirect), 0);
    // Each copy read through the cache was flushed and dropped from it first.
    EXPECT_EQ(m_calls.count(Operation::fdatasync) > fdatasyncsBefore,
              test.readsBackThroughTheCache);
  }
}

TEST_F(FileCopyPassTest, DriveThatCannotTakeTheFile_FailsThatDriveOnly) {
  struct Case {
    const char* name;
    Operation operation;
    int error;
  };
  const Case cases[] = {
      {"write EIO", Operation::write, EIO},
      {"write ENOSPC", Operation::write, ENOSPC},
      {"fsync EIO", Operation::fsync, EIO},
      {"part file refused", Operation::open, EACCES},
      {"rename EIO", Operation::renameNoReplace, EIO},
  };
  // No empty file: it needs no write at all.
  addFile("CLIP/A001C001.MOV", 3 * kBufferSize + 1234, 1);
  addFile("CLIP/SUB/A001C002.MOV", kBufferSize, 2);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_calls.clear();
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    m_calls.add({test.operation, job.destinations[1].string(), test.error});

    CardCopyResult result = run(job);

    expectOnlySecondDriveFailed(result, job, FileProblem::writeFailed);
    for (const SourceFile& file : m_files) {
      EXPECT_FALSE(fs::exists(job.destinations[1] / file.relativePath)) << file.relativePath;
    }
  }
}

TEST_F(FileCopyPassTest, ReadBackError_GetsOneRecopyThenCountsAsMismatch) {
  struct Case {
    const char* name;
    int times;
    bool verified;
  };
  const Case cases[] = {{"once", 1, true}, {"every time", -1, false}};
  SourceFile file = addFile("A001.MOV", 3 * kBufferSize + 5);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_calls.clear();
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    // Only verification reads a copy, so the rule hits the read-back alone.
    m_calls.add({Operation::read, job.destinations[1].string(), EIO, 0, test.times});

    CardCopyResult result = run(job);

    if (test.verified) {
      EXPECT_TRUE(result.verified());
      expectGoodCopy(job.destinations[1], file);
    } else {
      expectOnlySecondDriveFailed(result, job, FileProblem::mismatch);
      EXPECT_FALSE(fs::exists(job.destinations[1] / "A001.MOV"));
    }
  }
}

TEST_F(FileCopyPassTest, CardReadError_MakesTheFileUnreadableEverywhere) {
  SourceFile bad = addFile("A001.MOV", 3 * kBufferSize, 1);
  SourceFile good = addFile("A002.MOV", kBufferSize, 2);
  CopyJob job = makeJob({"drive1", "drive2"});
  m_calls.add({Operation::read, (cardRoot() / bad.relativePath).string(), EIO, 1, 1});

  CardCopyResult result = run(job);

  EXPECT_EQ(result.files[0].xxh64, 0u);
  EXPECT_EQ(result.files[0].failedDestinations, job.destinations);
  EXPECT_EQ(result.files[0].problems.at(job.destinations[0]), FileProblem::unreadable);
  EXPECT_TRUE(result.files[1].failedDestinations.empty());
  for (const fs::path& card : job.destinations) {
    EXPECT_FALSE(fs::exists(card / bad.relativePath));
    EXPECT_TRUE(partFiles(card).empty());
    expectGoodCopy(card, good);
  }
}

// Logs every batch: the paths it writes and reads (by the path their descriptor was opened
// with) and how many of its reads read a copy back from a card folder. Failures are injected
// as by the fixture's calls.
class BatchLog : public FaultInjectingFileCalls {
 public:
  struct Batch {
    std::vector<std::string> writes;
    std::vector<std::string> reads;
    std::vector<std::string> fsyncs;
    size_t readBacks = 0;
    std::vector<std::string> renamedAfter;      // the paths moved away after this batch
    std::vector<std::string> createdMeanwhile;  // files made by the thread while it was out
  };

  int open(const std::string& path, int flags, mode_t mode) override {
    int fd = FaultInjectingFileCalls::open(path, flags, mode);
    std::lock_guard lock(m_mutex);
    if (fd >= 0 && (flags & O_CREAT) != 0 && t_outFor >= 0) {
      m_batches[static_cast<size_t>(t_outFor)].createdMeanwhile.push_back(path);
    }
    if (fd >= 0) {
      m_paths[fd] = path;
      m_readBack[fd] = (flags & O_ACCMODE) == O_RDONLY && path.find("Card01") != std::string::npos;
    }
    return fd;
  }
  // Copies are read back through the folders below their card folder, one at a time.
  int openat(int folderFd, const std::string& name, int flags, mode_t mode) override {
    int fd = FaultInjectingFileCalls::openat(folderFd, name, flags, mode);
    std::lock_guard lock(m_mutex);
    if (fd >= 0) {
      m_paths[fd] = name;
      m_readBack[fd] = (flags & O_ACCMODE) == O_RDONLY && (flags & O_DIRECTORY) == 0;
    }
    return fd;
  }
  void callTogether(std::span<BatchCall> calls,
                    const std::function<void()>& whileInFlight = {}) override {
    int index = -1;
    {
      std::lock_guard lock(m_mutex);
      Batch batch;
      for (const BatchCall& call : calls) {
        if (call.kind == BatchCall::Kind::write) batch.writes.push_back(m_paths[call.fd]);
        if (call.kind == BatchCall::Kind::fsync) batch.fsyncs.push_back(m_paths[call.fd]);
        if (call.kind != BatchCall::Kind::read) continue;
        batch.reads.push_back(m_paths[call.fd]);
        if (m_readBack[call.fd]) ++batch.readBacks;
      }
      m_batches.push_back(batch);
      index = static_cast<int>(m_batches.size()) - 1;
    }
    FaultInjectingFileCalls::callTogether(calls, [&] {
      t_outFor = index;
      if (whileInFlight) whileInFlight();
      t_outFor = -1;
    });
    std::lock_guard lock(m_mutex);
    for (const BatchCall& call : calls) {
      if (call.kind == BatchCall::Kind::fsync && call.result == 0)
        m_synced.insert(m_paths[call.fd]);
    }
  }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    int result = FaultInjectingFileCalls::renameNoReplace(from, to);
    std::lock_guard lock(m_mutex);
    if (result == 0 && !m_batches.empty()) m_batches.back().renamedAfter.push_back(from);
    if (result == 0 && m_synced.count(from) == 0) m_renamedUnsynced.push_back(from);
    return result;
  }
  std::vector<Batch> batches() const {
    std::lock_guard lock(m_mutex);
    return m_batches;
  }
  // The part files renamed before an fsync of theirs had returned 0.
  std::vector<std::string> renamedUnsynced() const {
    std::lock_guard lock(m_mutex);
    return m_renamedUnsynced;
  }

 private:
  // The batch whose calls are out while this thread does the batch's own work.
  static thread_local int t_outFor;
  mutable std::mutex m_mutex;
  std::map<int, std::string> m_paths;          // by descriptor; guarded by m_mutex
  std::map<int, bool> m_readBack;              // by descriptor; guarded by m_mutex
  std::vector<Batch> m_batches;                // guarded by m_mutex
  std::set<std::string> m_synced;              // fsynced with success; guarded by m_mutex
  std::vector<std::string> m_renamedUnsynced;  // guarded by m_mutex
};

thread_local int BatchLog::t_outFor = -1;

// How many of a batch's paths end with `tail`.
std::ptrdiff_t count(const std::vector<std::string>& paths, const std::string& tail) {
  return std::count_if(paths.begin(), paths.end(),
                       [&](const std::string& path) { return path.ends_with(tail); });
}

TEST_F(FileCopyPassTest, ReadBack_ReadsAllCopiesOfAFileTogether) {
  SourceFile file = addFile("A001.MOV", 5 * kBufferSize + 77);
  CopyJob job = makeJob({"drive1", "drive2", "drive3"});
  BatchLog calls;
  CopyEngine::Configuration configuration = this->configuration();
  configuration.fileCalls = &calls;

  ASSERT_TRUE(run(CopyEngine(configuration), job).verified());

  size_t readBackBatches = 0;
  for (const BatchLog::Batch& batch : calls.batches()) {
    if (batch.readBacks == 0) continue;
    ++readBackBatches;
    EXPECT_EQ(batch.readBacks, 3u);
  }
  EXPECT_GT(readBackBatches, 0u);
  for (const fs::path& card : job.destinations) expectGoodCopy(card, file);
}

// Sizes around the direct-write unit, the read-back slices and the chunks, on one to three
// drives: with a 128 KiB buffer the chunks are 64 KiB and the read-back slices 64, 32 and
// 16 KiB. One job holds them all, so every file is also read early by the pass before it.
TEST_F(FileCopyPassTest, SizesAroundChunkAndSliceBoundaries_CopyAndVerifyOnOneToThreeDrives) {
  constexpr std::uint64_t kChunk = 65536;
  const std::uint64_t sizes[] = {0,
                                 1,
                                 4095,
                                 4096,
                                 4097,
                                 16383,
                                 16384,
                                 16385,
                                 32767,
                                 32768,
                                 32769,
                                 kChunk - 1,
                                 kChunk,
                                 kChunk + 1,
                                 2 * kChunk - 1,
                                 2 * kChunk,
                                 2 * kChunk + 4097,
                                 3 * kChunk + 16385};
  std::uint64_t seed = 10;
  for (std::uint64_t size : sizes) addFile("F/" + std::to_string(size) + ".BIN", size, ++seed);
  for (int drives = 1; drives <= 3; ++drives) {
    SCOPED_TRACE(std::to_string(drives) + " drives");
    std::vector<fs::path> names;
    for (int drive = 1; drive <= drives; ++drive) {
      names.push_back("sizes" + std::to_string(drives) + "-" + std::to_string(drive));
    }
    CopyJob job = makeJob(names);
    CopyEngine::Configuration configuration = this->configuration();
    configuration.bufferSize = 2 * kChunk;

    CardCopyResult result = run(CopyEngine(configuration), job);

    ASSERT_TRUE(result.verified());
    ASSERT_EQ(result.files.size(), m_files.size());
    for (size_t position = 0; position < m_files.size(); ++position) {
      SCOPED_TRACE(m_files[position].relativePath);
      EXPECT_EQ(result.files[position].xxh64, sourceHash(m_files[position]));
      for (const fs::path& card : job.destinations) expectGoodCopy(card, m_files[position]);
    }
    for (const fs::path& card : job.destinations) EXPECT_TRUE(partFiles(card).empty());
  }
}

// The next file is opened, its first chunk read and its part files made while the drives
// write the last chunk of the one before, whose fsyncs wait while the next file is written;
// what goes wrong with the early work fails that file alone.
TEST_F(FileCopyPassTest, NextFileReadEarly_AFailureThereFailsExactlyThatFile) {
  struct Case {
    const char* name;
    Operation operation;
    bool onSecondDrive;  // the second file's part file on the second drive, else its card file
    int error;
  };
  const Case cases[] = {
      {"no failure", Operation::read, false, 0},
      {"the early open refused", Operation::open, false, EACCES},
      {"the early read fails", Operation::read, false, EIO},
      {"the early part file refused", Operation::open, true, EACCES},
  };
  // The first file's last chunk holds a direct write's worth, which goes in a batch.
  SourceFile first = addFile("CLIP/A001.MOV", 2 * kBufferSize + 5000, 1);
  SourceFile second = addFile("CLIP/A002.MOV", kBufferSize / 2, 2);
  SourceFile third = addFile("CLIP/A003.MOV", kBufferSize + 7, 3);
  const std::string secondOnCard = (cardRoot() / second.relativePath).string();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BatchLog calls;
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    const std::string secondPart = (job.destinations[1] / "CLIP/.A002.MOV.qovapart").string();
    if (test.error != 0) {
      calls.add({test.operation, test.onSecondDrive ? secondPart : secondOnCard, test.error, 0, 1});
    }
    CopyEngine::Configuration configuration = this->configuration();
    configuration.fileCalls = &calls;

    CardCopyResult result = run(CopyEngine(configuration), job);

    ASSERT_EQ(result.files.size(), 3u);
    for (const FileResult& file : {result.files[0], result.files[2]}) {
      SCOPED_TRACE(file.file.relativePath);
      EXPECT_TRUE(file.failedDestinations.empty());
      for (const fs::path& card : job.destinations) expectGoodCopy(card, file.file);
    }
    const FileResult& early = result.files[1];
    if (test.error == 0) {
      EXPECT_TRUE(early.failedDestinations.empty());
      for (const fs::path& card : job.destinations) expectGoodCopy(card, second);
      // The batch that writes the first file's last chunk reads the second file's first;
      // both copies of the first are fsynced only once the second file's writes began.
      bool readEarly = false;
      bool secondWritten = false;
      bool syncedLate = false;
      for (const BatchLog::Batch& batch : calls.batches()) {
        // Its part files are made while that batch is out, and in no other.
        EXPECT_EQ(count(batch.createdMeanwhile, ".A002.MOV.qovapart"),
                  count(batch.reads, "/card/CLIP/A002.MOV") == 1 &&
                          count(batch.writes, ".A001.MOV.qovapart") == 2
                      ? 2
                      : 0);
        readEarly = readEarly || (count(batch.writes, ".A001.MOV.qovapart") == 2 &&
                                  count(batch.reads, "/card/CLIP/A002.MOV") == 1);
        secondWritten = secondWritten || count(batch.writes, ".A002.MOV.qovapart") == 2;
        // The first file's copies wait for their fsyncs while the next file is written.
        if (count(batch.fsyncs, ".A001.MOV.qovapart") == 2) syncedLate = secondWritten;
      }
      EXPECT_TRUE(readEarly);
      EXPECT_TRUE(syncedLate);
    } else if (test.onSecondDrive) {
      EXPECT_EQ(early.xxh64, sourceHash(second));
      EXPECT_EQ(early.failedDestinations, std::vector<fs::path>{job.destinations[1]});
      EXPECT_EQ(early.problems.at(job.destinations[1]), FileProblem::writeFailed);
      expectGoodCopy(job.destinations[0], second);
      EXPECT_FALSE(fs::exists(job.destinations[1] / second.relativePath));
    } else {
      EXPECT_EQ(early.xxh64, 0u);
      EXPECT_EQ(early.failedDestinations, job.destinations);
      EXPECT_EQ(early.problems.at(job.destinations[0]), FileProblem::unreadable);
      for (const fs::path& card : job.destinations) {
        EXPECT_FALSE(fs::exists(card / second.relativePath));
      }
    }
    for (const fs::path& card : job.destinations) EXPECT_TRUE(partFiles(card).empty());
  }
}

// A file that ends exactly where a chunk ends is known to end only by a read that finds nothing
// more. That read goes out with the last chunk's writes and still leaves the next file's first
// read beside them; a file that grows right there still fails, and the next file still copies.
TEST_F(FileCopyPassTest, FileEndingOnAChunkBoundary_TheNextFileIsStillReadEarly) {
  // Appends to the card's GROW.MOV once a batch reads past the size it had when opened.
  class Growing : public BatchLog {
   public:
    int open(const std::string& path, int flags, mode_t mode) override {
      int fd = BatchLog::open(path, flags, mode);
      if (fd >= 0 && path.ends_with("/card/GROW.MOV")) m_growing = fd;
      return fd;
    }
    void callTogether(std::span<BatchCall> calls,
                      const std::function<void()>& whileInFlight = {}) override {
      for (const BatchCall& call : calls) {
        if (call.kind == BatchCall::Kind::read && call.fd == m_growing &&
            call.offset >= m_growFrom && !m_grown) {
          m_grown = true;
          std::FILE* file = std::fopen(m_path.c_str(), "ab");
          std::fputs("more", file);
          std::fclose(file);
        }
      }
      BatchLog::callTogether(calls, whileInFlight);
    }
    std::string m_path;
    off_t m_growFrom = 0;
    bool m_grown = false;

   private:
    int m_growing = -1;
  };
  // The fixture's buffer makes chunks of one aligned unit.
  const std::uint64_t chunk = AlignedBuffer::kAlignment;
  struct Case {
    const char* name;
    std::uint64_t chunks;
    bool grows;
  };
  const Case cases[] = {
      {"one chunk", 1, false},
      {"three chunks", 3, false},
      {"two chunks, then it grows", 2, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_files.clear();
    const std::string name =
        test.grows ? "GROW.MOV" : "EVEN" + std::to_string(test.chunks) + ".MOV";
    SourceFile even = addFile(name, test.chunks * chunk, 5);
    SourceFile next = addFile("NEXT" + std::to_string(test.chunks) + ".MOV", chunk + 7, 6);
    Growing calls;
    calls.m_path = (cardRoot() / even.relativePath).string();
    calls.m_growFrom = static_cast<off_t>(even.size);
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    CopyEngine::Configuration configuration = this->configuration();
    configuration.fileCalls = &calls;

    CardCopyResult result = run(CopyEngine(configuration), job);

    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_TRUE(result.files[1].failedDestinations.empty());
    for (const fs::path& card : job.destinations) {
      expectGoodCopy(card, next);
      EXPECT_TRUE(partFiles(card).empty());
    }
    if (test.grows) {
      EXPECT_TRUE(calls.m_grown);
      EXPECT_EQ(result.files[0].xxh64, 0u);
      EXPECT_EQ(result.files[0].failedDestinations, job.destinations);
      for (const fs::path& card : job.destinations) {
        EXPECT_EQ(result.files[0].problems.at(card), FileProblem::unreadable);
        EXPECT_FALSE(fs::exists(card / even.relativePath));
      }
      continue;
    }
    EXPECT_TRUE(result.files[0].failedDestinations.empty());
    for (const fs::path& card : job.destinations) expectGoodCopy(card, even);
    bool readEarly = false;
    for (const BatchLog::Batch& batch : calls.batches()) {
      readEarly = readEarly || (count(batch.writes, "." + name + ".qovapart") == 2 &&
                                count(batch.reads, "/card/" + next.relativePath) == 1);
    }
    EXPECT_TRUE(readEarly);
  }
}

// A failed fsync of one copy, made with the next file's first writes after that file's first
// chunk was read, fails that copy alone: never retried, never renamed, and the next file goes
// on from what was read.
TEST_F(FileCopyPassTest, FsyncFailsWhileTheNextFileIsRead_FailsExactlyThatCopy) {
  SourceFile first = addFile("A001.MOV", 2 * kBufferSize + 100, 1);
  SourceFile second = addFile("A002.MOV", 3 * kBufferSize + 5, 2);
  CopyJob job = makeJob({"drive1", "drive2"});
  m_calls.add({Operation::fsync, (job.destinations[1] / ".A001.MOV.qovapart").string(), EIO});

  CardCopyResult result = run(job);

  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].failedDestinations, std::vector<fs::path>{job.destinations[1]});
  EXPECT_EQ(result.files[0].problems.at(job.destinations[1]), FileProblem::writeFailed);
  expectGoodCopy(job.destinations[0], first);
  EXPECT_FALSE(fs::exists(job.destinations[1] / first.relativePath));
  EXPECT_TRUE(result.files[1].failedDestinations.empty());
  for (const fs::path& card : job.destinations) {
    expectGoodCopy(card, second);
    EXPECT_TRUE(partFiles(card).empty());
  }
}

// Many small files: several files' copies wait for their fsyncs at once, which then go
// together in one batch while the next files are written. Every copy is renamed only once its
// own fsync returned 0, and a failed fsync fails exactly that copy of that file, wherever it
// stood among the waiting ones; it is never made again.
TEST_F(FileCopyPassTest, SeveralFilesWaitingForFsyncs_AFailureFailsExactlyThatCopy) {
  struct Case {
    const char* name;
    int failing;  // the file whose fsync fails on the second drive; 0: none
  };
  // More files than one group: the first group is synced on a thread of its own, the rest
  // with the last file.
  constexpr int kFiles = 70;
  const Case cases[] = {{"no failure", 0},
                        {"the first waiting file", 1},
                        {"a file in the middle of a group", 37},
                        {"the last file", kFiles}};
  const std::uint64_t sizes[] = {1, 4096, 5000, kBufferSize / 2, kBufferSize + 3, 3 * kBufferSize};
  for (int number = 1; number <= kFiles; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "DCIM/P%04d.RW2", number);
    addFile(name, sizes[number % 6], static_cast<std::uint64_t>(number));
  }
  auto partOf = [](const SourceFile& file) {
    fs::path path(file.relativePath);
    // Appended, not "." + std::string: g++ 12 at -O3 warns falsely about the latter.
    return std::string(".").append(path.filename().string()).append(".qovapart");
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BatchLog calls;
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    const SourceFile* failing = test.failing > 0 ? &m_files[test.failing - 1] : nullptr;
    if (failing != nullptr) {
      calls.add(
          {Operation::fsync, (job.destinations[1] / "DCIM" / partOf(*failing)).string(), EIO});
    }
    CopyEngine::Configuration configuration = this->configuration();
    configuration.fileCalls = &calls;
    configuration.fsyncGroupCopies = 128;  // 64 files to two drives

    CardCopyResult result = run(CopyEngine(configuration), job);

    ASSERT_EQ(result.files.size(), m_files.size());
    for (size_t position = 0; position < m_files.size(); ++position) {
      const SourceFile& file = m_files[position];
      SCOPED_TRACE(file.relativePath);
      const FileResult& found = result.files[position];
      EXPECT_EQ(found.xxh64, sourceHash(file));
      expectGoodCopy(job.destinations[0], file);
      if (&file == failing) {
        EXPECT_EQ(found.failedDestinations, std::vector<fs::path>{job.destinations[1]});
        EXPECT_EQ(found.problems.at(job.destinations[1]), FileProblem::writeFailed);
        EXPECT_FALSE(fs::exists(job.destinations[1] / file.relativePath));
      } else {
        EXPECT_TRUE(found.failedDestinations.empty());
        expectGoodCopy(job.destinations[1], file);
      }
    }
    for (const fs::path& card : job.destinations) EXPECT_TRUE(partFiles(card).empty());

    // Each part file is fsynced once, and renamed only after its fsync returned 0.
    EXPECT_EQ(calls.renamedUnsynced(), std::vector<std::string>{});
    std::map<std::string, int> fsyncs;
    size_t mostFilesSyncedTogether = 0;
    for (const BatchLog::Batch& batch : calls.batches()) {
      std::set<std::string> names;
      for (const std::string& path : batch.fsyncs) {
        ++fsyncs[path];
        names.insert(fs::path(path).filename().string());
      }
      mostFilesSyncedTogether = std::max(mostFilesSyncedTogether, names.size());
    }
    for (const SourceFile& file : m_files) {
      for (const fs::path& card : job.destinations) {
        std::string part = (card / "DCIM" / partOf(file)).string();
        EXPECT_EQ(fsyncs[part], 1) << part;
      }
    }
    // Several files' fsyncs went together.
    EXPECT_GT(mostFilesSyncedTogether, 16u);
  }
}

// A group of waiting copies is synced once its first file has waited long enough: with no
// wait each file is synced on its own, and a card copied within the wait is synced at its end
// in one batch.
TEST_F(FileCopyPassTest, FsyncGroupsCloseOnceTheirFirstFileWaitedLongEnough) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    size_t filesSyncedTogether;
  };
  constexpr size_t kFiles = 20;
  const Case cases[] = {{"no wait", std::chrono::milliseconds(0), 1},
                        {"the usual wait", CopyEngine::Configuration{}.fsyncGroupWait, kFiles}};
  for (size_t number = 1; number <= kFiles; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "DCIM/P%04zu.RW2", number);
    addFile(name, 5000 + number, number);
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BatchLog calls;
    CopyJob job = makeJob({std::string("a-") + test.name, std::string("b-") + test.name});
    CopyEngine::Configuration configuration = this->configuration();
    configuration.fileCalls = &calls;
    configuration.fsyncGroupWait = test.wait;
    configuration.fsyncGroupCopies = 1000;  // only the wait closes a group here

    CardCopyResult result = run(CopyEngine(configuration), job);

    ASSERT_EQ(result.files.size(), kFiles);
    for (const FileResult& found : result.files) {
      EXPECT_TRUE(found.failedDestinations.empty()) << found.file.relativePath;
      for (const fs::path& card : job.destinations) expectGoodCopy(card, found.file);
    }
    EXPECT_EQ(calls.renamedUnsynced(), std::vector<std::string>{});
    size_t most = 0;
    size_t synced = 0;
    for (const BatchLog::Batch& batch : calls.batches()) {
      std::set<std::string> names;
      for (const std::string& path : batch.fsyncs) names.insert(fs::path(path).filename().string());
      most = std::max(most, names.size());
      synced += batch.fsyncs.size();
    }
    EXPECT_EQ(most, test.filesSyncedTogether);
    EXPECT_EQ(synced, 2 * kFiles);
  }
}

// Waiting copies keep their descriptors open. However low the process's limit, the groups
// close before the copies run out of descriptors, and every copy is made.
TEST_F(FileCopyPassTest, LowDescriptorLimit_GroupsCloseBeforeTheCopiesRunOut) {
  constexpr int kFiles = 150;
  for (int number = 1; number <= kFiles; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "DCIM/P%04d.RW2", number);
    addFile(name, 1000 + static_cast<std::uint64_t>(number), static_cast<std::uint64_t>(number));
  }
  CopyJob job = makeJob({"drive1", "drive2", "drive3"});

  std::optional<int> code = runInChild(
      [&] {
        rlimit limit{160, 160};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
        CardCopyResult result = run(job);
        int failed = 0;
        for (const FileResult& found : result.files) {
          if (!found.failedDestinations.empty() || found.xxh64 != sourceHash(found.file)) {
            ++failed;
          }
        }
        if (failed > 0) std::fprintf(stderr, "%d of %d files failed\n", failed, kFiles);
        return failed == 0 && result.files.size() == kFiles ? 0 : 1;
      },
      std::chrono::seconds(120));

  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  for (const SourceFile& file : m_files) {
    for (const fs::path& card : job.destinations) expectGoodCopy(card, file);
  }
}

}  // namespace
}  // namespace ardentwick::testing
