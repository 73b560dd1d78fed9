/*
 * Turns the stored settings into the texts the settings window shows, and applies the window's
 * rules when a setting is changed. Folders need slow looks, so they take a round trip:
 * foldersToName says which ones to ask about, the static names() looks them up on another thread,
 * and named() keeps the answers for shownName. The template's check works alike, with problemText
 * answering to templateChosen or templateChecked. The warning, the names and the set of asked
 * folders have no lock, so the non-static methods belong on one thread.
 */
#include "app/views/settings/settings_window_presenter.h"

#include <QFile>

#include <algorithm>
#include <string>

#include "app/services/app_settings.h"
#include "app/services/folder_display.h"
#include "app/views/common/new_project_names.h"
#include "engine/platform/paths.h"
#include "engine/project/project_template.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), bytes.size()); }

fs::path pathOf(const QString& text) { return StoredPaths::path(text); }

// Works on its own copy of the locale, so the caller's keeps its grouping. In an English locale
// 12345 then reads "12345" and not "12,345".
QLocale withoutGroups(QLocale locale) {
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  return locale;
}

}  // namespace

SettingsWindowPresenter::SettingsWindowPresenter(AppSettings& settings) : m_settings(settings) {}

QString SettingsWindowPresenter::templateText() const {
  const std::optional<QString>& path = m_settings.templatePath();
  if (!path) return QStringLiteral("Built-in QOVA template");
  return shownName(pathOf(*path));
}

QString SettingsWindowPresenter::templateToolTip() const {
  return m_settings.templatePath().value_or(
      QStringLiteral("The QOVA project template that comes with the app"));
}

bool SettingsWindowPresenter::canResetTemplate() const {
  return m_settings.templatePath().has_value();
}

std::optional<fs::path> SettingsWindowPresenter::templateFolder() const {
  const std::optional<QString>& path = m_settings.templatePath();
  if (!path) return std::nullopt;
  return pathOf(*path);
}

void SettingsWindowPresenter::templateChecked(const fs::path& folder,
                                              std::optional<QString> problem) {
  // An empty optional differs from any path, so an answer that arrives after a reset is dropped
  // too. If A was being checked and B has been chosen since, A's answer leaves B's warning alone.
  if (templateFolder() != folder) return;
  m_templateWarning = std::move(problem);
}

FolderRequest SettingsWindowPresenter::templateRequest() const {
  FolderRequest request;
  request.prompt = QStringLiteral("Use Template");
  request.message = QStringLiteral("Choose a folder to copy for each new project.");
  request.canCreateFolders = false;
  if (const std::optional<QString>& path = m_settings.templatePath()) request.start = pathOf(*path);
  return request;
}

void SettingsWindowPresenter::templateChosen(const fs::path& folder,
                                             std::optional<QString> problem) {
  // The warning is set before the path is stored, so a refresh set off by the store's change
  // already reads the new one. With a problem the old path stays in force, and the warning is
  // about the folder just turned down.
  m_templateWarning = std::move(problem);
  if (!m_templateWarning) m_settings.setTemplatePath(StoredPaths::text(folder));
}

void SettingsWindowPresenter::resetTemplate() {
  m_settings.setTemplatePath(std::nullopt);
  // The warning was about the chosen folder, which is no longer in use.
  m_templateWarning.reset();
}

std::optional<QString> SettingsWindowPresenter::problemText(const fs::path& folder) {
  std::optional<TemplateFolderProblem> problem = ProjectTemplate::problem(folder);
  if (!problem) return std::nullopt;
  return text(
      TemplateFolderProblems::message(*problem, paths::standardize(folder).filename().string()));
}

QString SettingsWindowPresenter::jobNumberFooter() const {
  // The prefix is asked for in the job number style whatever style is set, so the footer shows its
  // sample even while names start with the date.
  return QStringLiteral(
             "With job numbers, the next project is suggested as %1\u2026, and each project you "
             "create moves it on by one.")
      .arg(NewProjectNames::prefix(m_settings, ProjectNamingStyle::jobNumber, Date{}));
}

QString SettingsWindowPresenter::nextJobNumberText(const QLocale& locale) const {
  std::optional<std::int64_t> next = NewProjectNames::nextJobNumber(m_settings.lastJobNumber());
  if (!next) return {};
  return withoutGroups(locale).toString(static_cast<qlonglong>(*next));
}

bool SettingsWindowPresenter::enterNextJobNumber(const QString& entered, const QLocale& locale) {
  bool ok = false;
  // Unless the locale is set to reject them, group separators are accepted: "1,234" in an English
  // locale is read as 1234, although the field shows numbers without them.
  qlonglong next = locale.toLongLong(entered.trimmed(), &ok);
  if (!ok) return false;
  m_settings.setLastJobNumber(NewProjectNames::lastJobNumberFor(next));
  return true;
}

QString SettingsWindowPresenter::folderText(const std::optional<QString>& path,
                                            const QString& empty) const {
  if (!path) return empty;
  return shownName(pathOf(*path));
}

// Looks the folder up under the same unstandardized path that foldersToName handed out, so an
// answer from names() is found. Until there is one, the last part of the path stands in.
QString SettingsWindowPresenter::shownName(const fs::path& folder) const {
  auto name = m_names.find(folder);
  if (name != m_names.end()) return name->second;
  return QFile::decodeName(paths::standardize(folder).filename().c_str());
}

std::vector<fs::path> SettingsWindowPresenter::foldersToName(bool again) {
  if (again) m_asked.clear();
  std::vector<fs::path> folders;
  for (const std::optional<QString>& path :
       {m_settings.templatePath(), m_settings.defaultMainFolder(),
        m_settings.defaultBackupFolder()}) {
    if (!path) continue;
    fs::path folder = pathOf(*path);
    // insert() reports true only for a folder not asked about yet. With /a as template and main
    // folder and /b as backup, the first call gives /a and /b, and the next gives nothing unless
    // `again` is set.
    if (m_asked.insert(folder).second) folders.push_back(std::move(folder));
  }
  return folders;
}

std::map<fs::path, QString> SettingsWindowPresenter::names(const std::vector<fs::path>& folders) {
  std::map<fs::path, QString> named;
  for (const fs::path& folder : folders) named[folder] = text(FolderDisplay::name(folder));
  return named;
}

void SettingsWindowPresenter::named(const std::map<fs::path, QString>& names) {
  for (const auto& [folder, name] : names) m_names[folder] = name;
}

FolderRequest SettingsWindowPresenter::defaultFolderRequest(const std::optional<QString>& path) {
  FolderRequest request;
  request.prompt = QStringLiteral("Choose");
  request.message = QStringLiteral("Choose the folder new projects go in.");
  request.canCreateFolders = true;
  if (path) request.start = pathOf(*path);
  return request;
}

QString SettingsWindowPresenter::concurrencyText() const {
  return QString::number(static_cast<qlonglong>(m_settings.maxConcurrent()));
}

bool SettingsWindowPresenter::canStepConcurrency(int direction) const {
  std::int64_t value = m_settings.maxConcurrent();
  // A direction of 0 counts as down. A stored 12 can go down but not up, and a stored 0 up but not
  // down.
  return direction > 0 ? value < kMostCards : value > kFewestCards;
}

void SettingsWindowPresenter::stepConcurrency(int direction) {
  if (!canStepConcurrency(direction)) return;
  std::int64_t value = m_settings.maxConcurrent();
  // A stored value outside the range (the store accepts any) steps to the nearest end first.
  std::int64_t stepped =
      std::clamp(value, kFewestCards - 1, kMostCards + 1) + (direction > 0 ? 1 : -1);
  // Down from a stored 12, the value is first pulled to 9 and lands on 8; up from -5 it is pulled
  // to 0 and lands on 1. Inside the range the pull changes nothing, so 4 goes up to 5.
  m_settings.setMaxConcurrent(std::clamp(stepped, kFewestCards, kMostCards));
}

}  // namespace ardentwick
