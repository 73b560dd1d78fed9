#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick::testing {

// A temporary folder for one test, removed with everything in it on destruction. Its root is
// mode 0755 so that a child running as the dropped user (dropped_user.h) can reach inside.
// Helpers take a path relative to the root (an absolute path is used as it stands, so they
// also work on a mounted drive), create missing parent folders and return the full path.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& path() const { return m_root; }

  // The full path of a relative one, without creating anything.
  std::filesystem::path at(const std::filesystem::path& relative) const;

  // Writes a file holding exactly these bytes, replacing one that exists.
  std::filesystem::path writeFile(const std::filesystem::path& relative, std::string_view bytes);

  // Writes a file of this size filled with bytes that depend on the seed, so that files of the
  // same size but different seeds differ.
  std::filesystem::path writeFileOfSize(const std::filesystem::path& relative, std::uint64_t size,
                                        std::uint64_t seed = 0);

  // Reads a whole file.
  std::string readFile(const std::filesystem::path& relative) const;

  std::filesystem::path makeFolder(const std::filesystem::path& relative);
  std::filesystem::path makeSymlink(const std::filesystem::path& relative,
                                    const std::filesystem::path& target);
  std::filesystem::path makeFifo(const std::filesystem::path& relative);

  // Sets the modification time (and the access time to the same value), following symlinks.
  void setModified(const std::filesystem::path& relative, std::int64_t secondsSinceEpoch,
                   long nanoseconds = 0);
  void setModified(const std::filesystem::path& relative,
                   std::chrono::sys_time<std::chrono::microseconds> time);

 private:
  std::filesystem::path prepareParent(const std::filesystem::path& relative);

  std::filesystem::path m_root;
};

// The names in one folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);
// Every item below root (root excluded), as sorted paths relative to it.
std::vector<std::string> treeOf(const std::filesystem::path& root);

}  // namespace ardentwick::testing
