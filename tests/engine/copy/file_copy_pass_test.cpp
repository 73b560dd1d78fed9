#include "engine/copy/file_copy_pass.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <map>
#include <mutex>

#include "tests/engine/copy/copy_fixture.h"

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

// Records, for every batch of calls, how many of them read a copy back from a card folder.
class BatchRecordingFileCalls : public FileCalls {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    int fd = FileCalls::open(path, flags, mode);
    std::lock_guard lock(m_mutex);
    if (fd >= 0)
      m_readBack[fd] = (flags & O_ACCMODE) == O_RDONLY && path.find("Card01") != std::string::npos;
    return fd;
  }
  // Copies are read back through the folders below their card folder, one at a time.
  int openat(int folderFd, const std::string& name, int flags, mode_t mode) override {
    int fd = FileCalls::openat(folderFd, name, flags, mode);
    std::lock_guard lock(m_mutex);
    if (fd >= 0) m_readBack[fd] = (flags & O_ACCMODE) == O_RDONLY && (flags & O_DIRECTORY) == 0;
    return fd;
  }
  void callTogether(std::span<BatchCall> calls) override {
    {
      std::lock_guard lock(m_mutex);
      size_t reads = 0;
      for (const BatchCall& call : calls) {
        if (call.kind == BatchCall::Kind::read && m_readBack[call.fd]) ++reads;
      }
      if (reads > 0) m_batches.push_back(reads);
    }
    FileCalls::callTogether(calls);
  }
  std::vector<size_t> batches() const {
    std::lock_guard lock(m_mutex);
    return m_batches;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<int, bool> m_readBack;  // by descriptor; guarded by m_mutex
  std::vector<size_t> m_batches;   // guarded by m_mutex
};

TEST_F(FileCopyPassTest, ReadBack_ReadsAllCopiesOfAFileTogether) {
  SourceFile file = addFile("A001.MOV", 5 * kBufferSize + 77);
  CopyJob job = makeJob({"drive1", "drive2", "drive3"});
  BatchRecordingFileCalls calls;
  CopyEngine::Configuration configuration = this->configuration();
  configuration.fileCalls = &calls;

  ASSERT_TRUE(run(CopyEngine(configuration), job).verified());

  std::vector<size_t> batches = calls.batches();
  ASSERT_FALSE(batches.empty());
  for (size_t size : batches) EXPECT_EQ(size, 3u);
  for (const fs::path& card : job.destinations) expectGoodCopy(card, file);
}

}  // namespace
}  // namespace ardentwick::testing
