#pragma once

#include <exception>
#include <filesystem>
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

// The largest record file read or written. As written, a file record takes some 440 bytes,
// about 500 with a third drive, so this holds some 540,000 files: more than the largest real
// projects of clips, sound and stills, though a project of frame-per-file recordings may reach
// it. Records of this size loaded before these limits were set, so none that did is refused
// now. A larger file is refused before it is parsed ("... is larger than expected."), as is a
// file that grows past it while it is read; a record that would be larger is not written.
inline constexpr size_t kMaxRecordBytes = size_t{256} << 20;
// Every string of a record is a name, a path below a drive, a drive's identity or a date: a
// path is at most 4,096 bytes, some 24 KiB as written with every byte escaped. A stretch of a
// record without a quotation mark longer than this holds no such value and is refused.
inline constexpr size_t kMaxUnquotedBytes = size_t{1} << 20;

// The most file records and camera assignments a record may hold: more than kMaxRecordBytes
// holds as written, and some dozens of cameras. A record's memory is so bounded however tightly
// a file packs them: a large file's objects are counted before it is parsed.
inline constexpr size_t kMaxFileRecords = 640'000;
inline constexpr size_t kMaxCameraAssignments = 10'000;

// The record file's bytes: sorted keys, two-space indentation, dates in UTC with milliseconds.
std::string encode(const ProjectState& state);

// Strict: every key but a file record's kind and copies is required, with its type; unknown
// keys are ignored. Throws ProjectDecodingError. Decoded as it is parsed: what is held is the
// record's values, never a tree of the whole document.
ProjectState decode(std::string_view text);

// The record with the latest updatedAt among the roots (the earlier root on a tie), joined by
// the file records and camera assignments that only the other records of the same project
// hold. None when no root has a record file. Throws the first reading or decoding error when
// record files exist but none could be read, and DifferentProjectError when two records of one
// name belong to different projects. Writes nothing.
std::optional<ProjectState> load(const std::vector<std::filesystem::path>& projectRoots);

// Writes the record to every root, atomically, creating its folder below each root; a root
// that fails does not stop the others. Throws ProjectStoreError::saveFailed naming the roots
// that failed, or the encoding error before anything is written.
void save(const ProjectState& state, const std::vector<std::filesystem::path>& roots,
          FileCalls& calls = systemFileCalls());

// A fresh record for a folder without one, named after the folder; nothing is written.
ProjectState adopt(const std::filesystem::path& projectRoot);

}  // namespace ProjectStore
}  // namespace ardentwick
