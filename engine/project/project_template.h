#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engine/platform/error.h"
#include "engine/platform/helper_process.h"

namespace ardentwick {

// Which folder set a new project root gets: a copy of the template, or the bare captured-media
// skeleton that backup drives get when only captured media are backed up.
enum class TemplateLayout { full, capturedOnly };

// Why a chosen template folder cannot be used.
enum class TemplateFolderProblem { missing, notAFolder };

namespace TemplateFolderProblems {
// "“<name>” can't be found. New projects use the built-in QOVA template." and the like.
std::string message(TemplateFolderProblem problem, std::string_view name);
}  // namespace TemplateFolderProblems

// A project folder that cannot be made from the template. what() is the text the user sees.
class TemplateError : public Error {
 public:
  enum class Kind { alreadyExists, templateMissing, readerMissing };

  // Something with the project's name already exists in the parent.
  static TemplateError alreadyExists(std::filesystem::path projectFolder);
  // The template folder is missing, or the built-in one cannot be found or unpacked.
  static TemplateError templateMissing(std::filesystem::path templateFolder);
  // The built-in archive is there but cannot be unpacked: the file reader that unpacks it is
  // missing or broken. The path is where the template was to be installed.
  static TemplateError readerMissing(std::filesystem::path templateFolder);

  Kind kind() const noexcept { return m_kind; }
  const std::filesystem::path& path() const noexcept { return m_path; }

  friend bool operator==(const TemplateError& left, const TemplateError& right) {
    return left.m_kind == right.m_kind && left.m_path == right.m_path;
  }

 private:
  TemplateError(Kind kind, std::filesystem::path path, const std::string& message);

  Kind m_kind;
  std::filesystem::path m_path;
};

// Builds new project folders from a template folder, and installs the built-in template.
struct ProjectTemplate {
  std::filesystem::path root;  // the template folder to copy from

  // The lower-case editor project extensions whose files take the project's name.
  static const std::set<std::string>& renamedExtensions();

  // Builds parent/<sanitized name> in the hidden staging folder ".<name>.creating" beside it and
  // moves it into place, so the project folder is either complete or absent. Throws
  // LayoutError, TemplateError or PosixError.
  std::filesystem::path createProject(std::string_view name, const std::filesystem::path& parent,
                                      TemplateLayout layout) const;

  // None when the path (links followed) is an existing folder.
  static std::optional<TemplateFolderProblem> problem(const std::filesystem::path& folder);

  // Makes sure the built-in template archive is unpacked, as of its current bytes, into
  // directory/"Template"/"QOVA Project" and returns that folder. Throws TemplateError (the
  // reader missing apart from the template missing) or the error of the step that failed.
  static std::filesystem::path installDefault(const std::filesystem::path& directory);
  // The same with the archive given (none: no archive is shipped).
  static std::filesystem::path installDefault(const std::filesystem::path& directory,
                                              const std::optional<std::filesystem::path>& archive);

  // The built-in archive is unpacked in the reader helper (job kUnpackJob): its request is the
  // real path of the folder to unpack into, its descriptor the archive; the reply is empty, or
  // why the archive was refused. The walk's own bounds (ArchiveWalk) keep a template's unpacking
  // to about a second; the limits leave room for a slow drive's writes.
  static constexpr std::string_view kUnpackJob = "template-unpack";
  static constexpr Helper::Limits kUnpackLimits{.cpuSeconds = 10.0,
                                                .memoryBytes = std::uint64_t{384} << 20};
  static std::string runUnpackJob(std::string_view request, std::span<const int> fds);

  // The folder the built-in template is installed below: "$XDG_DATA_HOME/QOVA Offload"
  // ($HOME/.local/share when XDG_DATA_HOME is not set to an absolute path).
  static std::filesystem::path supportFolder();

  // Gives every editor project file below the folder the project's name, keeping its extension
  // as written. Never replaces a file: a name already taken throws PosixError (EEXIST).
  static void renameProjectFiles(const std::filesystem::path& folder, std::string_view name);

  friend bool operator==(const ProjectTemplate&, const ProjectTemplate&) = default;
};

}  // namespace ardentwick
