/*
 * Reads the user's settings from the store and keeps three things in step for each: the member,
 * the stored key and the observers. The constructor feeds stored values, or defaults, through the
 * same setters that later changes use. A setter replaces its member first, then writes the key and
 * emits last, so a directly connected slot finds the new value already in both places.
 */
#include "app/services/app_settings.h"

#include <string>
#include <utility>

#include "engine/platform/unicode.h"

namespace ardentwick {

// Escaping comes before fromUtf8, which would put replacement characters in place of invalid bytes
// and so lose the original name.
QString StoredPaths::text(const std::filesystem::path& path) {
  const std::string stored = unicode::escapeInvalidBytes(path.native());
  return QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
}

// The inverse of text(): toStdString gives the UTF-8 form, and unescaping it restores the raw
// bytes of the path.
std::filesystem::path StoredPaths::path(const QString& text) {
  return std::filesystem::path(unicode::unescapeInvalidBytes(text.toStdString()));
}

namespace {

// Stores `value` and tells whether it differs from what was there.
template <class T>
bool replace(T& member, T value) {
  bool differs = !(member == value);
  member = std::move(value);
  return differs;
}

// An absent value removes the key instead of storing an empty string, so no setting and an empty
// text stay distinct.
void writeText(SettingsStore& store, const char* key, const std::optional<QString>& value) {
  if (value) {
    store.setString(key, value->toStdString());
  } else {
    store.remove(key);
  }
}

std::optional<QString> readText(const SettingsStore& store, const char* key) {
  if (std::optional<std::string> text = store.string(key)) return QString::fromStdString(*text);
  return std::nullopt;
}

}  // namespace

// `store` must not be null, since it is dereferenced at once. Nobody can be connected yet, so
// signals the setters emit here reach no one.
AppSettings::AppSettings(std::shared_ptr<SettingsStore> store, QObject* parent)
    : QObject(parent), m_store(std::move(store)) {
  // Every key is written back; one write of the file for all of them.
  SettingsStore::Batch batch(*m_store);
  const SettingsStore& stored = *m_store;
  setTemplatePath(readText(stored, "templatePath"));
  // The outer value_or supplies the default when fromRaw yields nothing; the setter then writes
  // that default over the text that was refused.
  setProxyScale(
      ProxyScales::fromRaw(stored.string("proxyScale").value_or("")).value_or(ProxyScale::half));
  setProxyCodec(
      ProxyCodecs::fromRaw(stored.string("proxyCodec").value_or("")).value_or(ProxyCodec::proRes));
  setMakeProxies(stored.boolean("makeProxies").value_or(true));
  setSaveReports(stored.boolean("saveReports").value_or(true));
  setWritePDF(stored.boolean("writePDF").value_or(true));
  setWriteMHL(stored.boolean("writeMHL").value_or(true));
  // The fallback equals the member's initial value. A stored 6 differs from 4, so the member
  // becomes 6; with no stored number, 4 equals 4 and only the write happens.
  setMaxConcurrent(stored.integer("maxConcurrent").value_or(4));
  setAnimatedBackground(stored.boolean("animatedBackground").value_or(true));
  setCameraIcons(stored.boolean("cameraIcons").value_or(true));
  setConfirmQuit(stored.boolean("confirmQuit").value_or(true));
  setDefaultMainFolder(readText(stored, "defaultMainFolder"));
  setDefaultBackupFolder(readText(stored, "defaultBackupFolder"));
  setProjectNaming(ProjectNamingStyles::fromRaw(stored.string("projectNaming").value_or(""))
                       .value_or(ProjectNamingStyle::date));
  setJobPrefix(readText(stored, "jobPrefix").value_or(QStringLiteral("QOVA")));
  setLastJobNumber(stored.integer("lastJobNumber").value_or(0));
}

// The parameter is moved from, so the write and the signal both use the member.
void AppSettings::setTemplatePath(std::optional<QString> value) {
  bool changed = replace(m_templatePath, std::move(value));
  writeText(*m_store, "templatePath", m_templatePath);
  if (changed) emit templatePathChanged(m_templatePath);
}

// The key is spelled here and in the constructor; the two must match, or the choice is not found
// at the next start. The same holds for every setter.
void AppSettings::setProxyScale(ProxyScale value) {
  bool changed = replace(m_proxyScale, value);
  m_store->setString("proxyScale", ProxyScales::toRaw(value));
  if (changed) emit proxyScaleChanged(value);
}

void AppSettings::setProxyCodec(ProxyCodec value) {
  bool changed = replace(m_proxyCodec, value);
  m_store->setString("proxyCodec", ProxyCodecs::toRaw(value));
  if (changed) emit proxyCodecChanged(value);
}

void AppSettings::setMakeProxies(bool value) {
  bool changed = replace(m_makeProxies, value);
  m_store->setBoolean("makeProxies", value);
  // Two observers follow, the signal first and the callback second, so both share this one test.
  // The callback may be unset, as it is while the constructor runs.
  if (!changed) return;
  emit makeProxiesChanged(value);
  if (onMakeProxiesChanged) onMakeProxiesChanged(value);
}

void AppSettings::setSaveReports(bool value) {
  bool changed = replace(m_saveReports, value);
  m_store->setBoolean("saveReports", value);
  if (changed) emit saveReportsChanged(value);
}

void AppSettings::setWritePDF(bool value) {
  bool changed = replace(m_writePDF, value);
  m_store->setBoolean("writePDF", value);
  if (changed) emit writePDFChanged(value);
}

void AppSettings::setWriteMHL(bool value) {
  bool changed = replace(m_writeMHL, value);
  m_store->setBoolean("writeMHL", value);
  if (changed) emit writeMHLChanged(value);
}

void AppSettings::setAnimatedBackground(bool value) {
  bool changed = replace(m_animatedBackground, value);
  m_store->setBoolean("animatedBackground", value);
  if (changed) emit animatedBackgroundChanged(value);
}

void AppSettings::setCameraIcons(bool value) {
  bool changed = replace(m_cameraIcons, value);
  m_store->setBoolean("cameraIcons", value);
  if (changed) emit cameraIconsChanged(value);
}

void AppSettings::setConfirmQuit(bool value) {
  bool changed = replace(m_confirmQuit, value);
  m_store->setBoolean("confirmQuit", value);
  if (changed) emit confirmQuitChanged(value);
}

void AppSettings::setMaxConcurrent(std::int64_t value) {
  bool changed = replace(m_maxConcurrent, value);
  m_store->setInteger("maxConcurrent", value);
  if (changed) emit maxConcurrentChanged(value);
}

void AppSettings::setDefaultMainFolder(std::optional<QString> value) {
  bool changed = replace(m_defaultMainFolder, std::move(value));
  writeText(*m_store, "defaultMainFolder", m_defaultMainFolder);
  if (changed) emit defaultMainFolderChanged(m_defaultMainFolder);
}

void AppSettings::setDefaultBackupFolder(std::optional<QString> value) {
  bool changed = replace(m_defaultBackupFolder, std::move(value));
  writeText(*m_store, "defaultBackupFolder", m_defaultBackupFolder);
  if (changed) emit defaultBackupFolderChanged(m_defaultBackupFolder);
}

void AppSettings::setProjectNaming(ProjectNamingStyle value) {
  bool changed = replace(m_projectNaming, value);
  m_store->setString("projectNaming", ProjectNamingStyles::toRaw(value));
  if (changed) emit projectNamingChanged(value);
}

// Unlike the optional texts, the prefix has no absent state: an empty one is written as an empty
// string and the key stays.
void AppSettings::setJobPrefix(QString value) {
  bool changed = replace(m_jobPrefix, std::move(value));
  m_store->setString("jobPrefix", m_jobPrefix.toStdString());
  if (changed) emit jobPrefixChanged(m_jobPrefix);
}

void AppSettings::setLastJobNumber(std::int64_t value) {
  bool changed = replace(m_lastJobNumber, value);
  m_store->setInteger("lastJobNumber", value);
  if (changed) emit lastJobNumberChanged(value);
}

}  // namespace ardentwick
