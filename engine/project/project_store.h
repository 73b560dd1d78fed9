#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/project/project_state.h"

namespace ardentwick {

// A project record that cannot be decoded. what() is the description, for example
// "Invalid ISO 8601 date: 2024-05-01 09:30:15"; codingPath() says where ("records[2].modified").
class ProjectDecodingError : public Error {
 public:
  enum class Kind { dataCorrupted, keyNotFound, typeMismatch, valueNotFound };

  ProjectDecodingError(Kind kind, std::string codingPath, const std::string& description);

  Kind kind() const noexcept { return m_kind; }
  const std::string& codingPath() const noexcept { return m_codingPath; }

 private:
  Kind m_kind;
  std::string m_codingPath;
};

// The record could not be written to some roots; the others were written.
class ProjectStoreError : public Error {
 public:
  enum class Kind { saveFailed };

  static ProjectStoreError saveFailed(std::map<std::filesystem::path, std::exception_ptr> failures);

  Kind kind() const noexcept { return m_kind; }
  // Each root that failed, with the error that stopped it.
  const std::map<std::filesystem::path, std::exception_ptr>& failures() const noexcept {
    return m_failures;
  }

 private:
  ProjectStoreError(Kind kind, std::map<std::filesystem::path, std::exception_ptr> failures);

  Kind m_kind;
  std::map<std::filesystem::path, std::exception_ptr> m_failures;
};

// The drives of one project hold records of two different projects under the same name, as a
// reused drive does. Nothing is chosen and nothing is written.
class DifferentProjectError : public Error {
 public:
  explicit DifferentProjectError(std::string name);

  const std::string& name() const noexcept { return m_name; }

 private:
  std::string m_name;
};

// Reads the project record from a project's drives and writes it to all of them.
namespace ProjectStore {

// The largest record file read or written: 2 GiB. As written, a file record takes some 280 to
// 500 bytes (one to three drives), so this holds 4.3 to 7.6 million files: fifty hours and more
// of frame-per-file footage at 86,400 files an hour, where the largest projects of clips, sound
// and stills hold some hundreds of thousands. A larger file is refused before it is parsed
// ("... is larger than expected."), as is a file that grows past it while it is read; a record
// that would be larger is not written.
inline constexpr size_t kMaxRecordBytes = size_t{2} << 30;
// Every string of a record is a name, a path below a drive, a drive's identity or a date: a
// path is at most 4,096 bytes, some 24 KiB as written with every byte escaped. A stretch of a
// record without a quotation mark longer than this holds no such value and is refused.
inline constexpr size_t kMaxUnquotedBytes = size_t{1} << 20;

// The most camera assignments a record may hold, and the most drives one file record may name
// among its copies: some dozens of cameras and drives are real.
inline constexpr size_t kMaxCameraAssignments = 10'000;
inline constexpr size_t kMaxCopies = 10'000;

// What a record's file records hold in memory once read, as heldBytes counts it, may be at
// most twice the bytes of its file, and kHeldAllowance more. As written, a file record holds
// about as many bytes as it takes, so no real record comes near; a file packing values tighter
// than that (file records listing thousands of empty copies each) is refused as it is read,
// before it holds more than that, and the writer refuses to write one.
inline constexpr size_t kHeldPerRecordByte = 2;
inline constexpr size_t kHeldAllowance = size_t{1} << 20;

// The memory a record's file records hold once read: each record, its texts beyond what a
// string holds in place, and its copies. Counts texts by their length, so the writer and the
// reader count a record alike.
size_t heldBytes(const FileRecord& record);
// What one text holds beyond its string: nothing for a short text, held in place.
size_t heldText(const std::string& text);
size_t heldBytes(const ProjectState& state);
// The most heldBytes a record file of `fileBytes` may hold.
size_t heldLimit(size_t fileBytes);

// The record file's bytes: sorted keys, two-space indentation, dates in UTC with milliseconds.
std::string encode(const ProjectState& state);
// The same bytes in blocks as they are made, never held whole: each block of about
// `blockBytes` (a file record more at most) is handed to `write`, in order, the last one
// shorter. What `write` throws stops the encoding and is thrown on.
void encodeInBlocks(const ProjectState& state, size_t blockBytes,
                    const std::function<void(std::string_view)>& write);

// Strict: every key but a file record's kind and copies is required, with its type; unknown
// keys are ignored. Throws ProjectDecodingError. Decoded as it is parsed: what is held is the
// record's values, never a tree of the whole document.
ProjectState decode(std::string_view text);

// The record with the latest updatedAt among the roots (the earlier root on a tie), joined by
// the file records and camera assignments that only the other records of the same project
// hold: a file known by its day, group, card and path keeps its newest version, and a version
// without a media kind never stands beside one with it. None when no root has a record file. Throws
// the first reading or decoding error when record files exist but none could be read, and
// DifferentProjectError when two records of one name belong to different projects. Writes nothing.
std::optional<ProjectState> load(const std::vector<std::filesystem::path>& projectRoots);

// What load() finds, and the roots whose record of the project is not that one (a save
// stopped between two drives, or one a drive missed), in the roots' order: only roots whose
// record was read, is of the same project and holds nothing this build would not write back
// (its text is what a save of it writes, of no newer schemaVersion than this build's). None at
// all when a record of the project is of a newer schemaVersion. A root whose record cannot be
// read is never among them; one without a record file is in withoutRecord.
struct LoadedProject {
  std::optional<ProjectState> state;
  std::vector<std::filesystem::path> behind;
  std::vector<std::filesystem::path> withoutRecord;
};
LoadedProject loadWithBehind(const std::vector<std::filesystem::path>& projectRoots);

// Writes the record to every root, atomically, creating its folder below each root; a root
// that fails does not stop the others. Each root is written on its own thread from a text made
// for it alone and its record put in place as soon as its text is written, so a drive that is
// slow or hangs holds back no other drive's record; returns once every root is done. Before
// writing, each root's record folder loses the temporary files of saves that were killed
// (removeAbandonedTemporaries). Throws ProjectStoreError::saveFailed naming the roots that
// failed, each with its error.
void save(const ProjectState& state, const std::vector<std::filesystem::path>& roots,
          FileCalls& calls = systemFileCalls());

// Writes the record to one root as save() does, on the calling thread. `answered` is called
// each time the drive has answered one step of the save (its folder, a block of the text, the
// record put in place). Throws what stopped it; the root's earlier record then stays.
void saveOne(const ProjectState& state, const std::filesystem::path& root,
             FileCalls& calls = systemFileCalls(), const std::function<void()>& answered = {});

// save() with another byte cap than kMaxRecordBytes, for the tests to reach it.
void saveWithin(size_t maxBytes, const ProjectState& state,
                const std::vector<std::filesystem::path>& roots,
                FileCalls& calls = systemFileCalls());

// A fresh record for a folder without one, named after the folder; nothing is written.
ProjectState adopt(const std::filesystem::path& projectRoot);

}  // namespace ProjectStore
}  // namespace ardentwick
