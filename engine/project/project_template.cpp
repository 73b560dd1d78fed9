#include "engine/project/project_template.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/copy/xxh64.h"
#include "engine/platform/archive_walk.h"
#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/reader_file.h"
#include "engine/platform/resources.h"
#include "engine/platform/unicode.h"
#include "engine/project/file_metadata.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemplateFolderName = "QOVA Project";
constexpr const char* kMarkerName = ".bundled-template";
constexpr long kHashBufferSize = 8 * 1024 * 1024;
// "Icon" and a carriage return: the file that holds a folder's custom icon.
constexpr const char* kCustomIconFile = "Icon\r";

constexpr std::array<const char*, 4> kCapturedOnlySkeleton = {
    "00_Docs", "01_Footage/01_Captured", "02_Audio/01_Captured", "03_GFX/02_Photos"};

const Logger& logger() {
  static const Logger instance("template");
  return instance;
}

void removeTree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) throw PosixError("remove", path, error.value());
}

void removeQuietly(const fs::path& path) noexcept {
  std::error_code error;
  fs::remove_all(path, error);
}

void makeFolders(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw PosixError("mkdir", path, error.value());
}

// Moves without replacing; returns 0 or the error number (EEXIST when `to` is taken).
std::int32_t moveNoReplace(const fs::path& from, const fs::path& to) {
  return NoOverwriteRename::moveItem(from, to);
}

// Removes a folder on every exit unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : m_path(std::move(path)) {}
  ~RemoveOnExit() {
    if (!m_path.empty()) removeQuietly(m_path);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void release() { m_path.clear(); }

 private:
  fs::path m_path;
};

// The folders made for an installation, from `folder` up to the first that was missing:
// removed again on every exit unless released, each only while it is empty.
class RemoveMadeFoldersOnExit {
 public:
  // Notes which of the folders leading to `folder` are missing now; call before making them.
  explicit RemoveMadeFoldersOnExit(fs::path folder) : m_folder(std::move(folder)) {
    for (fs::path at = m_folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
      struct stat info {};
      if (::lstat(at.c_str(), &info) == 0 || errno != ENOENT) break;
      m_outermost = at;
    }
  }
  ~RemoveMadeFoldersOnExit() {
    if (m_outermost.empty()) return;
    for (fs::path at = m_folder; ::rmdir(at.c_str()) == 0 && at != m_outermost;
         at = at.parent_path()) {
    }
  }
  RemoveMadeFoldersOnExit(const RemoveMadeFoldersOnExit&) = delete;
  RemoveMadeFoldersOnExit& operator=(const RemoveMadeFoldersOnExit&) = delete;
  void release() { m_outermost.clear(); }

 private:
  fs::path m_folder;
  fs::path m_outermost;  // empty: nothing was missing
};

std::string newUuidText() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

// Every item below the folder, parents before their entries, in name order, links not
// followed. Folders that cannot be listed are passed over. False when the folder itself
// cannot be listed.
bool collectTree(const fs::path& folder, std::vector<fs::path>& items) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  std::vector<fs::path> children;
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    children.push_back(entries->path());
  }
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    items.push_back(child);
    if (files::isFolderNoFollow(child)) collectTree(child, items);
  }
  return true;
}

// --- Unpacking the built-in archive -------------------------------------------------------

struct ArchiveWriterDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriterDeleter>;

// An archive entry that cannot be unpacked safely; nothing of the archive is unpacked.
struct RefusedEntry {
  std::string reason;
};

std::vector<std::string> splitName(std::string_view name) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t end = name.find('/', start);
    pieces.emplace_back(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::string joinName(const std::vector<std::string>& pieces, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += pieces[i];
  }
  return joined;
}

struct CheckedEntry {
  bool skipped = false;
  std::vector<std::string> components;  // of the validated name
};

// The entry's name as safe components below the unpacking folder. AppleDouble side files and
// the "__MACOSX" folder are skipped.
CheckedEntry checkName(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) throw RefusedEntry{"an entry without a name"};
  std::string name(raw);
  if (!name.empty() && name.front() == '/') throw RefusedEntry{"absolute name \"" + name + "\""};
  std::string trimmed = name;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::vector<std::string> components = splitName(trimmed);
  for (const std::string& component : components) {
    if (!paths::isSafeComponent(component)) throw RefusedEntry{"unsafe name \"" + name + "\""};
  }
  CheckedEntry checked;
  checked.skipped = components.front() == "__MACOSX" || components.back().substr(0, 2) == "._";
  checked.components = std::move(components);
  return checked;
}

void checkKind(archive_entry* entry, const std::string& name) {
  if (archive_entry_hardlink(entry) != nullptr) {
    throw RefusedEntry{"hard link \"" + name + "\""};
  }
  mode_t type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    throw RefusedEntry{"special file \"" + name + "\""};
  }
}

// A link's target must stay inside the unpacked tree, and may not pass through another link,
// whose own target would make the lexical answer wrong.
void checkLinkTarget(const std::vector<std::string>& link, const std::string& target,
                     const std::set<std::string>& links) {
  std::string name = joinName(link, link.size());
  if (target.empty() || target.front() == '/') {
    throw RefusedEntry{"link \"" + name + "\" pointing to \"" + target + "\""};
  }
  std::vector<std::string> place(link.begin(), link.end() - 1);
  for (const std::string& piece : splitName(target)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (place.empty()) {
        throw RefusedEntry{"link \"" + name + "\" pointing out of the folder to \"" + target +
                           "\""};
      }
      place.pop_back();
      continue;
    }
    if (piece.find('\0') != std::string::npos) {
      throw RefusedEntry{"link \"" + name + "\" with an unsafe target"};
    }
    place.push_back(piece);
    if (links.count(joinName(place, place.size())) != 0) {
      throw RefusedEntry{"link \"" + name + "\" pointing through another link"};
    }
  }
}

std::string archiveError(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unknown error";
}

// Reads every header first, so that a single unsafe entry, or an archive holding more than a
// template does, refuses the whole archive before anything is written.
void validateArchive(const fs::path& archivePath) {
  struct Seen {
    std::vector<std::string> components;
    std::string linkTarget;
  };
  std::vector<Seen> entries;
  std::set<std::string> links;
  ArchiveWalk walk(archivePath);
  while (archive_entry* entry = walk.next()) {
    CheckedEntry checked = checkName(entry);
    if (checked.skipped) continue;
    std::string name = joinName(checked.components, checked.components.size());
    checkKind(entry, name);
    Seen seen{checked.components, {}};
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      seen.linkTarget = target != nullptr ? target : "";
      links.insert(name);
    }
    entries.push_back(std::move(seen));
  }
  for (const Seen& seen : entries) {
    // Nothing may be unpacked through a link.
    for (size_t count = 1; count < seen.components.size(); ++count) {
      if (links.count(joinName(seen.components, count)) != 0) {
        throw RefusedEntry{"entry \"" + joinName(seen.components, seen.components.size()) +
                           "\" inside a link"};
      }
    }
    if (links.count(joinName(seen.components, seen.components.size())) != 0) {
      checkLinkTarget(seen.components, seen.linkTarget, links);
    }
  }
}

void extractArchive(const fs::path& archivePath, const fs::path& destination) {
  ArchiveWalk walk(archivePath);
  ArchiveWriter writer(archive_write_disk_new());
  if (!writer) throw RefusedEntry{"out of memory"};
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  while (archive_entry* entry = walk.next()) {
    // Checked again: the file is read a second time.
    CheckedEntry checked = checkName(entry);
    if (checked.skipped) continue;
    std::string name = joinName(checked.components, checked.components.size());
    checkKind(entry, name);
    archive_entry_set_pathname(entry, (destination / name).c_str());
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      throw RefusedEntry{"\"" + name + "\": " + archiveError(writer.get())};
    }
    if (archive_entry_filetype(entry) == AE_IFREG) {
      try {
        while (std::optional<ArchiveWalk::Block> block = walk.read()) {
          if (archive_write_data_block(writer.get(), block->data, block->size, block->offset) <
              ARCHIVE_WARN) {
            throw RefusedEntry{"\"" + name + "\": " + archiveError(writer.get())};
          }
        }
      } catch (const ArchiveWalkError& error) {
        throw RefusedEntry{"\"" + name + "\": " + error.what()};
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      throw RefusedEntry{"\"" + name + "\": " + archiveError(writer.get())};
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    throw RefusedEntry{archiveError(writer.get())};
  }
}

// Unpacks a zip archive into an existing folder given by its real path: nothing, or why the
// archive was refused (it cannot be read, holds an unsafe entry or more than a template does).
std::optional<std::string> unpackInProcess(const fs::path& archivePath, const fs::path& folder) {
  try {
    validateArchive(archivePath);
    extractArchive(archivePath, folder);
    return std::nullopt;
  } catch (const RefusedEntry& refused) {
    return refused.reason;
  } catch (const ArchiveWalkError& error) {
    return std::string(error.what());
  }
}

// What became of unpacking the built-in archive.
enum class Unpacked { done, refused, noReader };

// Unpacks a zip archive into an existing folder in the reader helper (ardentwick-reader), which
// reads the archive through a descriptor opened here. Refused, with the reason logged, when the
// archive cannot be read, holds an unsafe entry or more than a template does, or the helper was
// ended by its limits; noReader when no helper could take the call at all.
Unpacked unpackZip(const fs::path& archivePath, const fs::path& folder) {
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) {
    logger().error("Cannot unpack the template: " + folder.string() + " cannot be resolved");
    return Unpacked::refused;
  }
  bool noReader = false;
  std::optional<std::string> refusal;
  const ReaderFile::OpenedFile archive =
      ReaderFile::OpenedFile::open(archivePath, systemFileCalls());
  if (archive.error() != 0) {
    refusal = std::string("cannot open: ") + std::strerror(archive.error());
  } else if (!archive.regular()) {
    refusal = "cannot open: not a regular file";
  } else {
    const ReaderFile::Answer answer =
        ReaderFile::call(archivePath, archive,
                         {ProjectTemplate::kUnpackJob, resolved, ProjectTemplate::kUnpackLimits,
                          "the template's unpacking"},
                         logger());
    if (!answer.ok()) {
      noReader = answer.failure->why == ReaderFile::Why::noReader;
      refusal =
          std::string(ReaderFile::words(answer.failure->why)) + " (" + answer.failure->detail + ")";
    } else if (!answer.reply.empty()) {
      refusal = answer.reply;
    }
  }
  if (!refusal) return Unpacked::done;
  if (noReader) {
    logger().error("Could not unpack the template archive " + archivePath.string() + ": " +
                   *refusal);
    return Unpacked::noReader;
  }
  logger().error("Refused the template archive " + archivePath.string() + ": " + *refusal);
  return Unpacked::refused;
}

std::string extensionOf(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return fileName.substr(dot + 1);
}

}  // namespace

// --- TemplateFolderProblem, TemplateError ---------------------------------------------------

namespace TemplateFolderProblems {

std::string message(TemplateFolderProblem problem, std::string_view name) {
  std::string text = "\u201C" + std::string(name) + "\u201D";
  switch (problem) {
    case TemplateFolderProblem::missing:
      return text + " can't be found. New projects use the built-in QOVA template.";
    case TemplateFolderProblem::notAFolder:
      return text + " isn't a folder. New projects use the built-in QOVA template.";
  }
  return text;
}

}  // namespace TemplateFolderProblems

TemplateError::TemplateError(Kind kind, fs::path path, const std::string& message)
    : Error(message), m_kind(kind), m_path(std::move(path)) {}

TemplateError TemplateError::alreadyExists(fs::path projectFolder) {
  std::string message =
      "A project called " + projectFolder.filename().string() + " already exists here.";
  return TemplateError(Kind::alreadyExists, std::move(projectFolder), message);
}

TemplateError TemplateError::templateMissing(fs::path templateFolder) {
  return TemplateError(Kind::templateMissing, std::move(templateFolder),
                       "The QOVA project template couldn't be found.");
}

TemplateError TemplateError::readerMissing(fs::path templateFolder) {
  return TemplateError(Kind::readerMissing, std::move(templateFolder),
                       "The QOVA project template couldn't be unpacked: the file reader is "
                       "missing or broken.");
}

// --- ProjectTemplate ------------------------------------------------------------------------

const std::set<std::string>& ProjectTemplate::renamedExtensions() {
  static const std::set<std::string> extensions = {"prproj", "aep", "sesx", "drp"};
  return extensions;
}

fs::path ProjectTemplate::createProject(std::string_view typedName, const fs::path& parent,
                                        TemplateLayout layout) const {
  std::string name = Layout::sanitizeProjectName(typedName);
  fs::path target = parent / name;
  if (files::existsNoFollowOrThrow(target)) throw TemplateError::alreadyExists(target);
  // A template reached through a link is copied from what the link points to: a copy of the
  // link would make the new project the template itself.
  fs::path source;
  if (layout == TemplateLayout::full) {
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR) throw TemplateError::templateMissing(root);
      throw PosixError("realpath", root, errno);
    }
    source = resolved;
  }

  fs::path staging = parent / ("." + name + ".creating");
  // Left over from a creation that was interrupted.
  if (files::existsNoFollowOrThrow(staging)) removeTree(staging);

  RemoveOnExit cleanup(staging);
  switch (layout) {
    case TemplateLayout::capturedOnly:
      for (const char* folder : kCapturedOnlySkeleton) makeFolders(staging / folder);
      break;
    case TemplateLayout::full:
      FileMetadata::copyItemPreservingMetadata(source, staging);
      FileMetadata::stripProvenance(staging);
      renameProjectFiles(staging, name);
      if (files::existsNoFollowOrThrow(staging / kCustomIconFile))
        FileMetadata::setCustomIconFlag(staging);
      break;
  }

  if (files::existsNoFollowOrThrow(target)) throw TemplateError::alreadyExists(target);
  std::int32_t status = moveNoReplace(staging, target);
  // Someone made the folder between the check and the move: theirs stays.
  if (status == EEXIST) throw TemplateError::alreadyExists(target);
  if (status != 0) throw PosixError("rename", target, status);
  cleanup.release();
  return target;
}

std::optional<TemplateFolderProblem> ProjectTemplate::problem(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return TemplateFolderProblem::missing;
  if (S_ISDIR(status.st_mode)) return std::nullopt;
  return TemplateFolderProblem::notAFolder;
}

fs::path ProjectTemplate::installDefault(const fs::path& directory) {
  return installDefault(directory, Resources::url("QOVATemplate", "zip"));
}

fs::path ProjectTemplate::installDefault(const fs::path& directory,
                                         const std::optional<fs::path>& archive) {
  fs::path templateDir = directory / "Template";
  fs::path target = templateDir / kTemplateFolderName;
  if (!archive) {
    if (files::existsNoFollowOrThrow(target)) return target;
    throw TemplateError::templateMissing(target);
  }

  fs::path marker = templateDir / kMarkerName;
  std::string hash = XXH64::hex(XXH64::hash(*archive, kHashBufferSize));
  if (files::existsNoFollowOrThrow(target)) {
    try {
      if (files::readFile(marker) == hash) return target;
    } catch (const Error&) {
      // No readable marker: the installed template is outdated.
    }
  }

  // A refused archive leaves nothing: not the staging folder, nor the folders made for it.
  RemoveMadeFoldersOnExit madeFolders(templateDir);
  makeFolders(templateDir);
  fs::path staging = templateDir / (".staging-" + newUuidText());
  RemoveOnExit cleanup(staging);
  makeFolders(staging);

  fs::path unpacked = staging / kTemplateFolderName;
  // Only a real folder is a template: a file or a link of that name would be copied as the
  // project itself.
  // The archive is there; without the reader it cannot be opened, which is not a missing
  // template.
  const Unpacked answer = unpackZip(*archive, staging);
  if (answer == Unpacked::noReader) throw TemplateError::readerMissing(target);
  if (answer != Unpacked::done || !files::isFolderNoFollow(unpacked)) {
    throw TemplateError::templateMissing(target);
  }
  if (files::existsNoFollowOrThrow(target)) removeTree(target);
  if (std::int32_t status = moveNoReplace(unpacked, target); status != 0) {
    throw PosixError("rename", target, status);
  }
  madeFolders.release();
  files::replaceAtomically(marker, hash);
  logger().info("Installed the built-in project template in " + target.string());
  return target;
}

std::string ProjectTemplate::runUnpackJob(std::string_view request, std::span<const int> fds) {
  if (request.empty() || fds.size() != 1) throw Error("unpacking takes a folder and an archive");
  // The descriptor's own file, whatever became of its name since the parent opened it.
  const fs::path archive = "/proc/self/fd/" + std::to_string(fds[0]);
  return unpackInProcess(archive, fs::path(std::string(request))).value_or(std::string());
}

fs::path ProjectTemplate::supportFolder() {
  return paths::userBaseFolder("XDG_DATA_HOME", ".local/share") / "QOVA Offload";
}

void ProjectTemplate::renameProjectFiles(const fs::path& folder, std::string_view name) {
  std::vector<fs::path> items;
  if (!collectTree(folder, items)) return;
  std::vector<fs::path> editorFiles;
  for (const fs::path& item : items) {
    std::string extension = extensionOf(item.filename().string());
    if (renamedExtensions().count(unicode::lowercased(extension)) != 0) {
      editorFiles.push_back(item);
    }
  }
  for (const fs::path& file : editorFiles) {
    fs::path renamed =
        file.parent_path() / (std::string(name) + "." + extensionOf(file.filename().string()));
    // Already named after the project: nothing to move.
    if (renamed == file) continue;
    if (std::int32_t status = moveNoReplace(file, renamed); status != 0) {
      throw PosixError("rename", renamed, status);
    }
  }
}

}  // namespace ardentwick
