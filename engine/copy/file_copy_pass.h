#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/copy/copy_worker.h"
#include "engine/copy/deferred_renames.h"
#include "engine/copy/read_back.h"
#include "engine/media/source_file.h"
#include "engine/platform/files.h"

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
    // The copies are written and wait for their fsyncs: the rest of `written` and `failed`
    // comes as a Finished of this file.
    bool finishing = false;
  };

  // The end of a file whose fsyncs waited: its copies now renamed and those that failed.
  using Finished = DeferredRenames::Finished;

  using Place = CopyPlace;

  explicit FileCopyPass(CopyWorker& worker);
  ~FileCopyPass();
  FileCopyPass(const FileCopyPass&) = delete;
  FileCopyPass& operator=(const FileCopyPass&) = delete;

  // Copies `file` to `targets` in one read of the source; no targets only hashes the source.
  // With `count`, the bytes that reach the drives are added to the progress.
  //
  // With `following`, that file is opened and its first chunk read while the drives write
  // this file's last one, and this file's copies wait for their fsyncs (the pass says
  // `finishing`) until they waited long enough: then the fsyncs of all of them run on a thread of
  // their own while the next files are written, as long as every pass names the next one.
  // Each copy is renamed only once its own fsync returned 0, by a later pass or by
  // finishPending. Any other operation, and any pass of a file that was not named, first
  // finishes the waiting files (finishPending); a pass without `following` finishes them
  // together with its own file.
  //
  // With `followingTargets` as well, the part files of that file on those destinations are
  // made while the drives write this file's last chunk; its pass uses them when it goes to
  // exactly those destinations.
  Pass copyPass(const SourceFile& file, const std::vector<int>& targets, bool count,
                const SourceFile* following = nullptr,
                const std::vector<int>* followingTargets = nullptr);
  // Waits for the fsyncs already running, forces the other waiting files' copies to disk in
  // one batch, and renames them now.
  void finishPending();
  // finishPending for a pass that says `finishing`: its own copies' ends go into `pass`, the
  // other files' into takeFinished.
  void finishNow(Pass& pass);
  // The files finished since the last call, in the order they were finished.
  std::vector<Finished> takeFinished();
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
  // A file opened and its first chunk read by the pass before it.
  struct EarlyRead {
    std::string relativePath;
    UniqueFd fd;  // empty when the file could not be opened as a regular file
    struct stat source;
    int half;  // the buffer half holding the chunk
    std::size_t filled;
    bool endOfFile;
    bool failed;  // the read failed
  };

  // Part files made for the next file while the drives wrote the one before.
  struct EarlyOutputs;

  // The source opened without following links or blocking, checked to be a regular file;
  // empty when it cannot be.
  UniqueFd openSource(const SourceFile& file, struct stat& source);
  void discardEarlyRead();
  // Closes and removes part files made early that no pass is going to use.
  void discardEarlyOutputs();
  // Makes the part files of the next file while the drives write; a failure leaves it to
  // that file's own pass.
  void makeEarlyOutputs(const SourceFile& file, const std::vector<int>& targets);
  // Makes the part files of `file` on `targets`; destinations that cannot take it go to
  // `failed`. Throws destinationDisconnected for a drive found gone.
  void openOutputs(const SourceFile& file, const std::vector<int>& targets, EarlyOutputs& made);
  // One pass over one file.
  class Run;
  Pass runPass(const SourceFile& file, const std::vector<int>& targets, bool count,
               const SourceFile* following, const std::vector<int>* followingTargets);

  CopyWorker& m_worker;
  std::optional<EarlyRead> m_early;
  std::unique_ptr<EarlyOutputs> m_earlyOutputs;
  DeferredRenames m_renames;
  std::string m_carrier;  // the file whose pass may carry the waiting files' fsyncs
};

}  // namespace ardentwick
