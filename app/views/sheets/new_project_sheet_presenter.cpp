/*
 * Keeps the state of the new project form and decides when it may be submitted. Work on the disk
 * is left to the caller in two halves: a start call hands out a request and marks the form busy,
 * and the matching finished call takes the exception, if there was one, and frees it again.
 * Remembered folders travel the same way, handed out as paths and taken back once looked up. The
 * naming style lives in the shared settings, so changing it here changes it there too.
 */
#include "app/views/sheets/new_project_sheet_presenter.h"

#include <string>
#include <system_error>
#include <utility>

#include "app/services/app_settings.h"
#include "app/views/common/new_project_names.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/project_template.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), bytes.size()); }

// A name that gives no folder name throws LayoutError. Here that becomes an empty result, which
// the callers treat as no name entered.
std::optional<QString> sanitized(const QString& name) {
  try {
    return text(Layout::sanitizeProjectName(name.toStdString()));
  } catch (const LayoutError&) {
    return std::nullopt;
  }
}

std::optional<fs::path> folderOf(const std::optional<QString>& path) {
  if (!path) return std::nullopt;
  return StoredPaths::path(*path);
}

}  // namespace

NewProjectSheetPresenter::NewProjectSheetPresenter(AppSettings& settings, Today today)
    : m_settings(settings), m_today(std::move(today)) {}

void NewProjectSheetPresenter::setMainFolder(std::optional<fs::path> folder) {
  m_mainFolder = std::move(folder);
  // Set even when the folder is empty, so that a lookup finishing later can't overwrite what was
  // chosen.
  m_mainChosen = true;
}

void NewProjectSheetPresenter::setBackupFolder(std::optional<fs::path> folder) {
  m_backupFolder = std::move(folder);
  m_backupChosen = true;
}

QString NewProjectSheetPresenter::prefix(ProjectNamingStyle style) const {
  return NewProjectNames::prefix(m_settings, style, m_today());
}

ProjectNamingStyle NewProjectSheetPresenter::namingStyle() const {
  return m_settings.projectNaming();
}

void NewProjectSheetPresenter::setNamingStyle(ProjectNamingStyle style) {
  // Must be read before the setting changes, as it is the prefix the name now starts with. With
  // old prefix "A_" and new prefix "B_", "A_Smith" becomes "B_Smith", while "Smith" without the
  // prefix becomes "B_Smith" too.
  QString oldPrefix = prefix(m_settings.projectNaming());
  m_settings.setProjectNaming(style);
  QString rest = m_name.startsWith(oldPrefix) ? m_name.mid(oldPrefix.size()) : m_name;
  m_name = prefix(style) + rest;
}

bool NewProjectSheetPresenter::canCreate() const {
  // A name that is just the prefix counts as not filled in, since prefill puts that there by
  // itself.
  return sanitized(m_name).has_value() && m_mainFolder.has_value() &&
         NewProjectNames::trimmedBlanks(m_name) != prefix(m_settings.projectNaming());
}

std::optional<QString> NewProjectSheetPresenter::createReason() const {
  if (m_working || canCreate()) return std::nullopt;
  // The name is reported before the drive, so a form lacking both asks for the name first.
  if (!sanitized(m_name) ||
      NewProjectNames::trimmedBlanks(m_name) == prefix(m_settings.projectNaming())) {
    return QStringLiteral("Enter a project name.");
  }
  if (!m_mainFolder) return QStringLiteral("Choose a main drive.");
  return std::nullopt;
}

std::optional<QString> NewProjectSheetPresenter::folderHint() const {
  std::optional<QString> folder = sanitized(m_name);
  if (!folder || *folder == m_name) return std::nullopt;
  return QStringLiteral("The folder will be called \u201C%1\u201D.").arg(*folder);
}

void NewProjectSheetPresenter::prefill() {
  // Only an empty name is filled, so calling this again keeps what was typed.
  if (m_name.isEmpty()) m_name = prefix(m_settings.projectNaming());
}

std::vector<std::optional<fs::path>> NewProjectSheetPresenter::rememberedFolders() const {
  // Main first, backup second: rememberedThere reads its answer by these positions.
  return {folderOf(m_settings.defaultMainFolder()), folderOf(m_settings.defaultBackupFolder())};
}

void NewProjectSheetPresenter::rememberedThere(const std::vector<std::optional<fs::path>>& found) {
  if (found.size() != 2) return;
  // An empty entry leaves the field as it is, and a folder chosen in the meantime wins over the
  // remembered one.
  if (found[0] && !m_mainChosen) m_mainFolder = found[0];
  if (found[1] && !m_backupChosen) m_backupFolder = found[1];
}

QString NewProjectSheetPresenter::emptyFolderText(bool isOptional) {
  return isOptional ? QStringLiteral("None") : QStringLiteral("Not chosen");
}

FolderRequest NewProjectSheetPresenter::folderRequest(const std::optional<fs::path>& current) {
  FolderRequest request;
  request.prompt = QStringLiteral("Choose");
  request.message = QStringLiteral("Choose the folder the project goes in.");
  request.canCreateFolders = true;
  request.start = current.value_or(fs::path());  // none: the chooser opens where drives appear
  return request;
}

std::optional<fs::path> NewProjectSheetPresenter::chosenFolder(
    const std::optional<fs::path>& current, const std::optional<fs::path>& answer) {
  return answer ? answer : current;
}

std::optional<NewProjectSheetPresenter::CreateRequest> NewProjectSheetPresenter::startCreate() {
  // While a request is running a second one gets nothing. Creating and continuing share this flag,
  // so neither can start during the other.
  if (!m_mainFolder || m_working) return std::nullopt;
  m_working = true;
  return CreateRequest{
      m_name, *m_mainFolder, m_backupFolder,
      m_backupCapturedOnly ? BackupScope::capturedOnly : BackupScope::wholeProject};
}

std::optional<NewProjectSheetPresenter::ContinueRequest> NewProjectSheetPresenter::startContinue() {
  if (!m_mainFolder || m_working) return std::nullopt;
  m_working = true;
  return ContinueRequest{m_name, *m_mainFolder, m_backupFolder};
}

bool NewProjectSheetPresenter::createFinished(std::exception_ptr thrown) {
  m_working = false;
  if (!thrown) return true;
  try {
    std::rethrow_exception(thrown);
  } catch (const TemplateError& error) {
    // An existing project is not stored as an error. Its folder name is kept for existingTitle, so
    // the user can be offered to continue it.
    if (error.kind() == TemplateError::Kind::alreadyExists) {
      m_existingName = text(paths::standardize(error.path()).filename().string());
      return false;
    }
  } catch (...) {
  }
  // Reached by other kinds of TemplateError, which fall out of the first handler, and by
  // everything the catch-all swallows.
  m_error = PresentedError::fromThrown(thrown, QStringLiteral("Couldn't create the project."));
  return false;
}

bool NewProjectSheetPresenter::continueFinished(std::exception_ptr thrown) {
  m_working = false;
  if (!thrown) return true;
  m_error = PresentedError::fromThrown(thrown, QStringLiteral("Couldn't open the project."));
  return false;
}

QString NewProjectSheetPresenter::existingTitle() const {
  return QStringLiteral("A project called %1 already exists here.")
      .arg(m_existingName.value_or(QString()));
}

QString NewProjectSheetPresenter::existingMessage() {
  return QStringLiteral("Nothing has been changed. You can continue that project instead.");
}

}  // namespace ardentwick
