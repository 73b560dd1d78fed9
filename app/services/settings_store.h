#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick {

// The per-user key-value store behind the settings and the recent projects: one JSON object in
// one file, replaced atomically at every change. Reads tell booleans, integers, text and lists
// apart: a key holding another type reads as nothing. Used on the GUI thread only.
class SettingsStore {
 public:
  // "$XDG_CONFIG_HOME/Ardentwick/settings.json", with $HOME/.config when XDG_CONFIG_HOME is not
  // an absolute path.
  static std::filesystem::path standardFile();

  // Reads the file. A missing file is an empty store. A file the store cannot keep (not a JSON
  // object, or larger or nested deeper than ConfigFile reads, also once saved again) is moved
  // aside to "settings.unreadable.json" (or a free numbered name) before anything replaces it,
  // and the store starts empty.
  explicit SettingsStore(std::filesystem::path file = standardFile());
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& file() const { return m_file; }

  // The file the store could not keep when it was made, for telling the user: where it was
  // moved aside, or nothing when it could not be moved (the store then never writes it).
  struct Unreadable {
    std::filesystem::path file;
    std::optional<std::filesystem::path> movedTo;

    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  const std::optional<Unreadable>& unreadable() const { return m_unreadable; }

  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  // A whole number within the signed 64-bit range; fractions and text are not integers.
  std::optional<std::int64_t> integer(const std::string& key) const;
  // A list whose every element is text.
  std::optional<std::vector<std::string>> stringList(const std::string& key) const;
  // The value as stored, whatever its type.
  std::optional<nlohmann::json> value(const std::string& key) const;

  // Each setter writes the file at once, also when the value is unchanged; a file that would
  // not read back is not written (logged).
  void setBoolean(const std::string& key, bool value);
  void setInteger(const std::string& key, std::int64_t value);
  void setString(const std::string& key, const std::string& value);
  void setValue(const std::string& key, nlohmann::json value);
  // Removes the key (and writes the file) whether or not it was there.
  void remove(const std::string& key);

  // While a batch lives, the setters change the values but the file is written once, when the
  // last batch ends. For the settings' start-up, which writes every key back.
  class Batch {
   public:
    explicit Batch(SettingsStore& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    SettingsStore& m_store;
  };

 private:
  void changed();
  void write();

  std::filesystem::path m_file;
  nlohmann::json m_values = nlohmann::json::object();
  int m_batches = 0;
  bool m_unwritten = false;
  // Set when an unreadable file could not be moved aside: it is never written over.
  bool m_readOnly = false;
  std::optional<Unreadable> m_unreadable;
};

}  // namespace ardentwick
