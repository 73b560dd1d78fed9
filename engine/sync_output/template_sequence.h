#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/helper_process.h"
#include "engine/sync_output/frame_size.h"
#include "engine/timecode/timecode.h"

namespace ardentwick {

// The frame rate and frame size the synced sequences are written with.
struct SequenceSettings {
  FrameRate rate = FrameRate::fps23_976;
  FrameSize size;

  friend bool operator==(const SequenceSettings&, const SequenceSettings&) = default;
};

// Why a template project gives no settings.
class TemplateSequenceError : public Error {
 public:
  enum class Kind {
    unreadable,        // not gzip or XML that can be read, damaged, or too large
    sequenceNotFound,  // well formed, but no "Sequence Template" with a readable video group
  };

  explicit TemplateSequenceError(Kind kind);
  Kind kind() const noexcept { return m_kind; }

 private:
  Kind m_kind;
};

// Reads the rate and frame size of the sequence "Sequence Template" in the editor template
// project (".prproj": gzip-compressed XML, plain XML accepted too). Every function blocks.
namespace TemplateSequence {

inline constexpr std::string_view sequenceName = "Sequence Template";
// The project file's time base.
inline constexpr double kTicksPerSecond = 254016000000.0;
// The bounds of one read, well above what a template project holds (a few MiB of XML, some
// thousands of elements a dozen levels deep, values of a few KiB): the document, the elements
// in it, their nesting, and one tag with its attributes, one text, comment or other piece of
// markup. A project past any of them is unreadable.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxElements = 2'000'000;
inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kMaxPieceBytes = 4 << 20;
// The text kept of any one element: a value that long is no number anyway.
inline constexpr size_t kMaxElementText = 64 * 1024;
// A project numbers its objects from 1: an object's ID or a track group reference longer than
// this is no project's, and the project is unreadable.
inline constexpr size_t kMaxReferenceBytes = 1024;
// What the walk keeps of the objects' IDs and the sequences' references, each counted with
// what holding it costs beside its text (kKeptEntryBytes): a template of some thousands of
// objects keeps well under a MiB. A project that would keep more is unreadable.
inline constexpr std::uint64_t kMaxKeptBytes = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kKeptEntryBytes = 96;

// 23.976 and 3840 × 2160.
SequenceSettings fallback();

// The settings of the first template project that reads: the chosen template folder's, else
// the support folder's installed template (without falling through to the built-in archive
// when that folder exists), else the built-in archive's; the fallback when none reads.
SequenceSettings defaults(const std::optional<std::filesystem::path>& templateFolder,
                          const std::optional<std::filesystem::path>& supportDir);
// The same with the built-in archive given (none: no archive is shipped).
SequenceSettings defaults(const std::optional<std::filesystem::path>& templateFolder,
                          const std::optional<std::filesystem::path>& supportDir,
                          const std::optional<std::filesystem::path>& archive);

// Throws PosixError when the file cannot be opened or read, TemplateSequenceError otherwise.
// The file is opened here and read in the reader helper (ardentwick-reader) under kLimits; a
// helper ended by its limits, crashed or missing makes the project unreadable, the reason
// logged.
SequenceSettings read(const std::filesystem::path& prproj);

// The first project, by name, of the built-in archive's "QOVA Project/04_Project
// Files/01_Premiere", read straight out of the archive, in the reader helper as read() is.
// Throws TemplateSequenceError.
SequenceSettings readBundled();
SequenceSettings readBundled(const std::optional<std::filesystem::path>& archive);

// What one read in the helper may spend: the walk's bounds above keep a template's read to
// well under a second and some tens of MiB.
inline constexpr Helper::Limits kLimits{.cpuSeconds = 3.0, .memoryBytes = std::uint64_t{384} << 20};
// The helper's job: a project file (request "P") or the built-in archive (request "B") passed
// as the one descriptor; the reply is the settings or the failure, as read() throws it.
inline constexpr std::string_view kJobName = "template-sequence";
std::string runJob(std::string_view request, std::span<const int> fds);

// The ".prproj" files (extension in any case, hidden files left out) directly in the folder's
// "04_Project Files/01_Premiere", ordered by name; empty when it cannot be listed.
std::vector<std::filesystem::path> premiereProjects(const std::filesystem::path& folder);

// "left,top,right,bottom" to a size; nothing unless exactly four numbers with left < right and
// top < bottom.
std::optional<FrameSize> frameSize(std::string_view rectangle);

// The rate whose exact frames per second lies nearest to the time base over `ticksPerFrame`;
// the earlier rate wins a tie.
FrameRate nearestRate(double ticksPerFrame);

// What was read of one video track group: its frame duration in ticks and its frame rectangle,
// as written.
struct Group {
  std::optional<std::string> ticks;
  std::optional<std::string> rect;
};

// The settings a video track group stands for, or nothing when its values do not parse.
std::optional<SequenceSettings> settings(const Group& group);

}  // namespace TemplateSequence
}  // namespace ardentwick
