#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "engine/copy/copy_engine.h"
#include "engine/copy/copy_types.h"
#include "engine/copy/xxh64.h"
#include "engine/platform/file_calls.h"
#include "tests/support/temp_tree.h"

namespace ardentwick::testing {

// A card in a temporary folder, destination drives beside it, and an engine over a seam that
// can inject failures. Buffers are small so that files of a few tens of kilobytes take several
// chunks.
class CopyFixture : public ::testing::Test {
 protected:
  using Operation = FaultInjectingFileCalls::Operation;
  static constexpr std::int64_t kBufferSize = 16384;
  static constexpr const char* kCardPath = "01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01";

  std::filesystem::path cardRoot() const { return m_tree.at("card"); }

  // A card file of `size` bytes whose content depends on `seed`.
  SourceFile addFile(const std::string& relativePath, std::uint64_t size, std::uint64_t seed = 1) {
    std::filesystem::path path = m_tree.writeFileOfSize("card/" + relativePath, size, seed);
    m_files.push_back(SourceFile{relativePath, static_cast<std::int64_t>(size), {}});
    m_tree.setModified(path, 1714556000 + static_cast<std::int64_t>(m_files.size()), 123456789);
    return m_files.back();
  }

  // Three files: one spanning several chunks with an unaligned tail, an empty one, and one in
  // a subfolder.
  void addTypicalCard() {
    addFile("CLIP/A001C001.MOV", 3 * kBufferSize + 1234, 1);
    addFile("EMPTY.XML", 0, 2);
    addFile("CLIP/SUB/A001C002.MOV", kBufferSize, 3);
  }

  // A project root on drive `name`, which may lie on a mount (an absolute folder).
  std::filesystem::path projectRoot(const std::filesystem::path& drive) {
    return m_tree.makeFolder(drive / "Project");
  }
  std::filesystem::path cardFolder(const std::filesystem::path& drive) {
    return m_tree.at(drive / "Project" / kCardPath);
  }

  // A job to `drives` (relative names in the tree or absolute mount folders), each with its
  // project root made.
  CopyJob makeJob(const std::vector<std::filesystem::path>& drives) {
    std::vector<std::filesystem::path> destinations;
    for (const std::filesystem::path& drive : drives) {
      projectRoot(drive);
      destinations.push_back(cardFolder(drive));
    }
    return CopyJob(cardRoot(), m_files, destinations);
  }

  CopyEngine::Configuration configuration() {
    CopyEngine::Configuration configuration;
    configuration.bufferSize = kBufferSize;
    configuration.fileCalls = &m_calls;
    return configuration;
  }

  CardCopyResult run(const CopyJob& job, std::stop_token stop = {}) {
    return run(CopyEngine(configuration()), job, std::move(stop));
  }

  CardCopyResult run(const CopyEngine& engine, const CopyJob& job, std::stop_token stop = {}) {
    m_progress.clear();
    m_created.clear();
    return engine.run(
        job, std::move(stop),
        [this](const CopyProgress& progress) {
          std::lock_guard lock(m_mutex);
          m_progress.push_back(progress);
        },
        [this](const std::filesystem::path& folder) {
          std::lock_guard lock(m_mutex);
          m_created.push_back(folder);
        });
  }

  // Every file below `folder` whose name ends in ".qovapart".
  static std::vector<std::filesystem::path> partFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::path& path : tree(folder)) {
      std::string name = path.filename().string();
      if (name.size() > 9 && name.compare(name.size() - 9, 9, ".qovapart") == 0) {
        found.push_back(path);
      }
    }
    return found;
  }

  // Every path below `folder`, sorted; empty when it does not exist.
  static std::vector<std::filesystem::path> tree(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  static std::uint64_t hashOf(const std::filesystem::path& path) { return XXH64::hash(path, 4096); }

  std::uint64_t sourceHash(const SourceFile& file) const {
    return hashOf(cardRoot() / file.relativePath);
  }

  // The copy of `file` in `card` holds exactly the card's bytes.
  void expectGoodCopy(const std::filesystem::path& card, const SourceFile& file) const {
    std::filesystem::path copy = card / file.relativePath;
    ASSERT_TRUE(std::filesystem::is_regular_file(copy)) << copy;
    EXPECT_EQ(m_tree.readFile(copy), m_tree.readFile(cardRoot() / file.relativePath)) << copy;
  }

  static timespec modifiedTime(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
  }

  TempTree m_tree;
  FaultInjectingFileCalls m_calls;
  std::vector<SourceFile> m_files;
  std::mutex m_mutex;
  std::vector<CopyProgress> m_progress;          // guarded by m_mutex while a run lasts
  std::vector<std::filesystem::path> m_created;  // guarded by m_mutex while a run lasts
};

}  // namespace ardentwick::testing
