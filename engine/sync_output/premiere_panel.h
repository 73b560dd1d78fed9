#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/error.h"

// Installs the editor's extension panel that imports the synced sequences, shipped among the
// resources as the folder "ArdentwickSync", into the user's extensions folder.
namespace ardentwick::PremierePanel {

inline constexpr std::string_view bundleID = "la.qova.ardentwick.sync";
// The panel folder among the resources, without extension.
inline constexpr std::string_view resourceName = "ArdentwickSync";
// The extension host major versions whose debug mode is switched on, inclusive.
inline constexpr int csxsFirstVersion = 9;
inline constexpr int csxsLastVersion = 13;
inline constexpr std::string_view restartText =
    "Restart Premiere, then choose Window \u25B8 Extensions \u25B8 Ardentwick Sync.";

// The preference key, its value, and the domain of one host version ("com.adobe.CSXS.9").
inline constexpr std::string_view debugModeKey = "PlayerDebugMode";
inline constexpr std::string_view debugModeValue = "1";
std::string domain(int version);

// The hidden name prefix of the folders an install copies into before swapping them in.
inline constexpr std::string_view stagingPrefix = ".la.qova.ardentwick.sync-new-";

// The panel to install is not the expected panel (no readable manifest naming its bundle).
class InstallError : public Error {
 public:
  enum class Kind { panelMissing };

  static InstallError panelMissing();
  Kind kind() const noexcept { return m_kind; }

 private:
  InstallError(Kind kind, const std::string& message) : Error(message), m_kind(kind) {}
  Kind m_kind;
};

// Where the extension host's debug-mode setting is kept, one value per preference domain.
class DebugModeStore {
 public:
  virtual ~DebugModeStore() = default;
  // The domain's value of "PlayerDebugMode" as text, or none when it is not set.
  virtual std::optional<std::string> playerDebugMode(std::string_view domain) = 0;
  // Stores "1" under "PlayerDebugMode" in the domain and makes it durable.
  virtual void enablePlayerDebugMode(std::string_view domain) = 0;
};

// The store the application uses. Linux has no per-application preference domains, so each
// domain is a JSON object of our own in "<folder>/<domain>.json", replaced atomically and read
// as ConfigFile reads. A file whose contents cannot be kept is moved aside before the domain is
// written, never written over.
// Writing never throws: a failure is logged and the value stays unset.
class UserPreferences : public DebugModeStore {
 public:
  // "$XDG_CONFIG_HOME/Ardentwick/Preferences", with $HOME/.config when XDG_CONFIG_HOME is not
  // an absolute path.
  static std::filesystem::path standardFolder();

  explicit UserPreferences(std::filesystem::path folder = standardFolder());

  const std::filesystem::path& folder() const { return m_folder; }

  // Text values as they are, whole numbers in decimal, other values in their JSON form.
  std::optional<std::string> playerDebugMode(std::string_view domain) override;
  void enablePlayerDebugMode(std::string_view domain) override;

 private:
  std::filesystem::path m_folder;
};

// home/"Library/Application Support/Adobe/CEP/extensions".
std::filesystem::path extensionsFolder(const std::filesystem::path& home);

// The panel folder among the process's resources, or none when it is not shipped.
std::optional<std::filesystem::path> bundledPanel();

// Checks that panel/"CSXS/manifest.xml" names this panel's bundle, copies the panel into a
// hidden staging folder of the extensions folder (made when missing; stale staging folders are
// swept first), drops its top-level "test" and "test.sh", swaps it in place of an earlier
// installation in one step, then switches debug mode on for host versions 9 to 13 where it is
// not "1" already. Returns extensionsFolder/bundleID. Throws InstallError before touching
// anything, or the PosixError of the step that failed, after which the staging folder is gone
// and an earlier installation is as it was.
std::filesystem::path install(const std::filesystem::path& panel,
                              const std::filesystem::path& extensionsFolder,
                              DebugModeStore& debugMode);

}  // namespace ardentwick::PremierePanel
