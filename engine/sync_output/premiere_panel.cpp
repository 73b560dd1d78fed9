#include "engine/sync_output/premiere_panel.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/copy/config_file.h"
#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/resources.h"
#include "engine/platform/unicode.h"
#include "engine/platform/uuid.h"
#include "engine/project/file_metadata.h"

namespace ardentwick::PremierePanel {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
  static const Logger instance("premiere-panel");
  return instance;
}

// Far beyond any manifest or preference domain; a larger file is not ours.
constexpr size_t kMaxFileBytes = 1024 * 1024;

std::string requiredManifestText() { return "ExtensionBundleId=\"" + std::string(bundleID) + "\""; }

// The panel's manifest names this panel's bundle, exactly as written.
bool isThisPanel(const fs::path& panel) {
  std::optional<files::FileHead> manifest =
      files::readHead(panel / "CSXS" / "manifest.xml", kMaxFileBytes);
  if (!manifest || !manifest->whole || !unicode::isValidUtf8(manifest->bytes)) return false;
  return manifest->bytes.find(requiredManifestText()) != std::string::npos;
}

void removeQuietly(const fs::path& path) noexcept {
  std::error_code error;
  fs::remove_all(path, error);
}

void sweepStaleStaging(const fs::path& extensions) {
  std::error_code error;
  fs::directory_iterator entries(extensions, error);
  if (error) return;
  std::vector<fs::path> stale;
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (entries->path().filename().string().rfind(stagingPrefix, 0) == 0) {
      stale.push_back(entries->path());
    }
  }
  for (const fs::path& path : stale) removeQuietly(path);
}

fs::path newStagingFolder(const fs::path& extensions) {
  return extensions / (std::string(stagingPrefix) + Uuid::random().text());
}

// The file system cannot exchange two names (FUSE, NFS, old kernels).
bool noExchange(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Puts `staging` in the place of the earlier installation. Where the file system can, the two
// names are exchanged in one step and the old installation, now under the staging name, is
// removed. Elsewhere the old one moves aside to another staging name first and comes back when
// the new one cannot take its place; one left behind is swept by the next install.
void replaceInstalled(const fs::path& staging, const fs::path& installed) {
  int exchanged = systemFileCalls().renameExchange(staging.string(), installed.string());
  if (exchanged == 0) {
    removeQuietly(staging);
    return;
  }
  if (!noExchange(-exchanged)) throw PosixError("renameat2", installed, -exchanged);

  fs::path aside = newStagingFolder(installed.parent_path());
  if (std::int32_t status = NoOverwriteRename::moveItem(installed, aside); status != 0) {
    throw PosixError("rename", installed, status);
  }
  if (std::int32_t status = NoOverwriteRename::moveItem(staging, installed); status != 0) {
    if (std::int32_t back = NoOverwriteRename::moveItem(aside, installed); back != 0) {
      logger().error("Could not put the earlier panel back from " + aside.string() + ": " +
                     PosixError("rename", installed, back).what());
    }
    throw PosixError("rename", installed, status);
  }
  removeQuietly(aside);
}

// The text form of a stored value: text as it is, whole numbers in decimal.
std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

std::string domain(int version) { return "com.adobe.CSXS." + std::to_string(version); }

InstallError InstallError::panelMissing() {
  return InstallError(
      Kind::panelMissing,
      "The Premiere panel is missing from Ardentwick. Reinstall Ardentwick and try again.");
}

fs::path UserPreferences::standardFolder() {
  return paths::userBaseFolder("XDG_CONFIG_HOME", ".config") / "Ardentwick" / "Preferences";
}

UserPreferences::UserPreferences(fs::path folder) : m_folder(std::move(folder)) {}

std::optional<std::string> UserPreferences::playerDebugMode(std::string_view domain) {
  if (!paths::isSafeComponent(domain)) return std::nullopt;
  try {
    ConfigFile::Read read = ConfigFile::read(m_folder / (std::string(domain) + ".json"));
    auto found = read.values.find(std::string(debugModeKey));
    if (found == read.values.end() || found->is_null()) return std::nullopt;
    return textOf(*found);
  } catch (const Error&) {
    return std::nullopt;
  }
}

void UserPreferences::enablePlayerDebugMode(std::string_view domain) {
  if (!paths::isSafeComponent(domain)) {
    logger().error("Not a preference domain: " + std::string(domain));
    return;
  }
  fs::path file = m_folder / (std::string(domain) + ".json");
  try {
    // A file that cannot be opened is kept as it is rather than written over; one whose
    // contents cannot be kept is moved aside.
    ConfigFile::Read read = ConfigFile::read(file);
    if (!read.problem.empty()) {
      fs::path aside = ConfigFile::setAside(file);
      logger().warning("Could not read the preferences in " + file.string() + " (" + read.problem +
                       "); moved them to " + aside.string());
    }
    read.values[std::string(debugModeKey)] = std::string(debugModeValue);
    ConfigFile::write(file, read.values);
  } catch (const std::exception& failure) {
    logger().error("Could not set " + std::string(debugModeKey) + " in " + file.string() + ": " +
                   failure.what());
  }
}

fs::path extensionsFolder(const fs::path& home) {
  return home / "Library" / "Application Support" / "Adobe" / "CEP" / "extensions";
}

std::optional<fs::path> bundledPanel() { return Resources::directory(resourceName); }

fs::path install(const fs::path& panel, const fs::path& extensions, DebugModeStore& debugMode) {
  if (!isThisPanel(panel)) throw InstallError::panelMissing();

  std::error_code error;
  fs::create_directories(extensions, error);
  if (error) throw PosixError("mkdir", extensions, error.value());
  sweepStaleStaging(extensions);

  fs::path installed = extensions / std::string(bundleID);
  fs::path staging = newStagingFolder(extensions);
  try {
    FileMetadata::copyItemPreservingMetadata(panel, staging);
    for (const char* testFile : {"test", "test.sh"}) {
      if (!files::existsNoFollowOrThrow(staging / testFile)) continue;
      fs::remove_all(staging / testFile, error);
      if (error) throw PosixError("remove", staging / testFile, error.value());
    }
    if (files::existsNoFollowOrThrow(installed)) {
      replaceInstalled(staging, installed);
    } else if (std::int32_t status = NoOverwriteRename::moveItem(staging, installed); status != 0) {
      throw PosixError("rename", installed, status);
    }
  } catch (...) {
    removeQuietly(staging);
    throw;
  }
  logger().info("Installed the Premiere panel in " + installed.string());

  for (int version = csxsFirstVersion; version <= csxsLastVersion; ++version) {
    std::string name = domain(version);
    if (debugMode.playerDebugMode(name) != std::optional<std::string>(debugModeValue)) {
      debugMode.enablePlayerDebugMode(name);
    }
  }
  return installed;
}

}  // namespace ardentwick::PremierePanel
