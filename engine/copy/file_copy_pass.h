#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/copy_worker.h"
#include "engine/media/source_file.h"

namespace ardentwick {

// The single-file operations of a run: a pass reads a source file once and writes every
// chunk to each target under a hidden part name, forces the copy to disk and moves it to its
// final name without replacing anything; copies are hashed back from the drives past the
// page cache; a bad copy from an earlier run is moved aside. Every operation throws only
// CopyFailure or Cancelled.
class FileCopyPass {
 public:
  struct Pass {
    std::optional<std::uint64_t> hash;  // nothing when the source could not be read whole
    std::vector<int> written;           // destinations that now hold a finished copy
    std::vector<int> failed;            // destinations that received none
  };

  // A copy on a destination's drive, reached from `root` without following a link below it.
  struct Place {
    int index;  // the destination
    std::filesystem::path root;
    std::string path;
  };

  explicit FileCopyPass(CopyWorker& worker) : m_worker(worker) {}

  // Copies `file` to `targets` in one read of the source; no targets only hashes the source.
  // With `count`, the bytes that reach the drives are added to the progress.
  Pass copyPass(const SourceFile& file, const std::vector<int>& targets, bool count);
  // The XXH64 of the copy on destination `index`, read from the drive; nothing when it
  // cannot be opened or read.
  std::optional<std::uint64_t> hashDest(int index, const SourceFile& file, bool count);
  // hashDest of several destinations at once: their reads are issued together, each into
  // its own slice of the run's buffer. Results in the order of `targets`.
  std::vector<std::optional<std::uint64_t>> hashDests(const std::vector<int>& targets,
                                                      const SourceFile& file, bool count);
  // hashDests of copies anywhere below their drives' project roots.
  std::vector<std::optional<std::uint64_t>> hashCopies(const std::vector<Place>& places,
                                                       bool count);
  // Moves the copy on destination `index` to its ".mismatch-" name; true when moved.
  bool setAside(int index, const SourceFile& file);
  // Moves the copy at `path` on destination `index`'s drive to its ".mismatch-" name.
  bool setAside(int index, const std::string& path);

 private:
  CopyWorker& m_worker;
};

}  // namespace ardentwick
