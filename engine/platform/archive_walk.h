#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/platform/error.h"
#include "engine/platform/files.h"

struct archive;
struct archive_entry;

namespace ardentwick {

// A zip archive that cannot be walked: not a regular file, not a zip, damaged, or holding more
// than a project template does. what() is the reason, for the log.
class ArchiveWalkError : public Error {
 public:
  using Error::Error;
};

// One pass, in stored order, over the entries of a zip archive (libarchive), reading no more
// than a project template holds. The built-in template is some dozens of folders and a few
// small files; the bounds leave room for a template with editor projects, graphics and a few
// clips many times over, while an archive that claims or inflates to more ends the walk at once:
//  - at most kMaxEntries entries, counting those the caller skips;
//  - at most kMaxBytes of data in all: the sizes the headers state, checked as each header is
//    read, and the bytes that really come out, checked as they come;
//  - no entry's data beyond the size its header states (a header may understate);
//  - a directory (the list of entries at the archive's end) of at most kMaxDirectoryBytes, and
//    stating at most kMaxEntries: libarchive reads the whole directory, record by record up to
//    its end record, before it hands out the first entry, so it is measured first. A record is
//    46 bytes, the entry's name and its extra fields: some 100 to 300 bytes in a template, and
//    1 KiB for each entry here.
class ArchiveWalk {
 public:
  static constexpr std::uint64_t kMaxEntries = 10'000;
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{256} << 20;
  static constexpr std::uint64_t kMaxDirectoryBytes = kMaxEntries * 1024;

  // Opens the archive, a regular file only: a FIFO in its place answers at once. Throws
  // ArchiveWalkError.
  explicit ArchiveWalk(const std::filesystem::path& archive);
  ~ArchiveWalk();
  ArchiveWalk(const ArchiveWalk&) = delete;
  ArchiveWalk& operator=(const ArchiveWalk&) = delete;

  // The next entry, valid until the next call; nullptr after the last. Throws ArchiveWalkError.
  archive_entry* next();

  // A piece of the current entry's data at `offset` within it.
  struct Block {
    const void* data = nullptr;
    std::size_t size = 0;
    std::int64_t offset = 0;
  };
  // The next piece of the current entry's data; nothing at its end. Throws ArchiveWalkError.
  std::optional<Block> read();

 private:
  // The reason libarchive gives for the last failure, for the message.
  std::string lastError() const;

  std::filesystem::path m_path;
  UniqueFd m_file;
  archive* m_reader = nullptr;
  std::uint64_t m_entries = 0;
  std::uint64_t m_statedBytes = 0;
  std::uint64_t m_readBytes = 0;
  std::uint64_t m_entryEnd = 0;                // of the current entry's data read so far
  std::optional<std::uint64_t> m_entryStated;  // the current entry's size, when its header says
};

}  // namespace ardentwick
