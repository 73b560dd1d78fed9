/*
 * Keeps one JSON object in memory, loaded by the constructor, and writes it back whole when it
 * changes. The getters look only at that object. Every setter, and remove(), ends in changed(),
 * which writes at once or, while a Batch lives, leaves a mark for the last Batch's destructor to
 * act on. A failed write is logged and not thrown, so the values in memory can be ahead of the
 * file.
 */
#include "app/services/settings_store.h"

#include <limits>
#include <utility>

#include "engine/copy/config_file.h"
#include "engine/platform/error.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
  static const Logger instance("settings");
  return instance;
}

}  // namespace

fs::path SettingsStore::standardFile() {
  return paths::userBaseFolder("XDG_CONFIG_HOME", ".config") / "Ardentwick" / "settings.json";
}

SettingsStore::SettingsStore(fs::path file) : m_file(std::move(file)) {
  ConfigFile::Read read;
  // A system error becomes a `problem` text, so it takes the same path below as a problem that
  // ConfigFile reports itself.
  try {
    read = ConfigFile::read(m_file);
  } catch (const PosixError& error) {
    read.problem = error.what();
  }
  if (read.problem.empty()) {
    m_values = std::move(read.values);
    return;
  }
  // Keep what cannot be read for the user to look at; never write over it.
  m_unreadable = Unreadable{m_file, std::nullopt};
  // m_unreadable is set before the attempt, so it stays, with movedTo empty, when setAside()
  // throws. In that case m_readOnly makes write() return early for the life of the store. After a
  // successful move the store writes as usual.
  try {
    fs::path aside = ConfigFile::setAside(m_file);
    m_unreadable->movedTo = aside;
    logger().warning("Could not read the settings in " + m_file.string() + " (" + read.problem +
                     "); moved them to " + aside.string() + " and started from the defaults");
  } catch (const Error& error) {
    m_readOnly = true;
    logger().error("Could not read the settings in " + m_file.string() + " (" + read.problem +
                   ") nor move them aside (" + error.what() + "); changes will not be saved");
  }
}

std::optional<std::string> SettingsStore::string(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> SettingsStore::boolean(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> SettingsStore::integer(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  // The unsigned case must come first, because is_number_integer() is true for unsigned values
  // too. 9223372036854775807 is returned; 9223372036854775808 gives nothing instead of wrapping to
  // a negative number. A value written as 1.0 is a float and gives nothing either.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::vector<std::string>> SettingsStore::stringList(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const nlohmann::json& element : *it) {
    // One element of another type voids the whole list. An empty array is still a list and comes
    // back empty, not as nothing.
    if (!element.is_string()) return std::nullopt;
    list.push_back(element.get<std::string>());
  }
  return list;
}

std::optional<nlohmann::json> SettingsStore::value(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  return *it;
}

void SettingsStore::setBoolean(const std::string& key, bool value) {
  m_values[key] = value;
  changed();
}

void SettingsStore::setInteger(const std::string& key, std::int64_t value) {
  m_values[key] = value;
  changed();
}

void SettingsStore::setString(const std::string& key, const std::string& value) {
  m_values[key] = value;
  changed();
}

void SettingsStore::setValue(const std::string& key, nlohmann::json value) {
  m_values[key] = std::move(value);
  changed();
}

void SettingsStore::remove(const std::string& key) {
  m_values.erase(key);
  changed();
}

// Holds a reference, so the store must outlive the batch.
SettingsStore::Batch::Batch(SettingsStore& store) : m_store(store) { ++m_store.m_batches; }

SettingsStore::Batch::~Batch() {
  // Batches may overlap: with two alive, the first to end lowers the count from 2 to 1 and writes
  // nothing, and the second writes if anything changed meanwhile.
  if (--m_store.m_batches == 0 && m_store.m_unwritten) m_store.write();
}

void SettingsStore::changed() {
  if (m_batches > 0) {
    m_unwritten = true;
    return;
  }
  write();
}

void SettingsStore::write() {
  // Cleared before the outcome is known, so a failed write is not repeated by itself. The next
  // change makes up for it, as each write carries all values.
  m_unwritten = false;
  if (m_readOnly) return;
  try {
    ConfigFile::write(m_file, m_values);
  } catch (const Error& error) {
    logger().error("Could not save the settings in " + m_file.string() + ": " + error.what());
  }
}

}  // namespace ardentwick
