/*
 * Turns a caught exception into the title and message shown to the user. fromThrown rethrows the
 * pointer to recover the error's type, passes an already presentable error through and gives other
 * standard exceptions to messageFor. messageFor tries the known types in turn and leaves setup and
 * template errors to helpers that switch on the error's kind. An error without a sentence here
 * falls back to its own text.
 */
#include "app/model/presented_error.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_store.h"
#include "engine/project/project_template.h"

namespace ardentwick {

namespace {

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), bytes.size()); }

// The folder's own name, also for a path written with a trailing "/".
QString lastComponent(const std::filesystem::path& folder) {
  // filename() is empty for a path ending in "/", so the path is standardized first:
  // "/media/A001/" gives "A001".
  return text(paths::standardize(folder).filename().string());
}

QString setupMessage(const ProjectSetupError& error) {
  switch (error.kind()) {
    case ProjectSetupError::Kind::folderMissing:
      return QStringLiteral("\u201C%1\u201D isn't available. Make sure its drive is connected.")
          .arg(lastComponent(error.folder()));
    case ProjectSetupError::Kind::differentProject:
      return QStringLiteral("That drive already has a different project called %1.")
          .arg(text(error.name()));
    case ProjectSetupError::Kind::noProjectFound:
      return QStringLiteral(
          "The project's folders couldn't be found. Make sure its drives are connected.");
    case ProjectSetupError::Kind::sameFolder:
      return QStringLiteral("Main and backup drives must be different.");
    case ProjectSetupError::Kind::notAProject:
      return QStringLiteral(
          "That folder isn't an Ardentwick project. Use New Project to start one.");
    // Has no sentence of its own: it leaves the switch and shows the error's own text, returned
    // below.
    case ProjectSetupError::Kind::unsafeName:
      break;
  }
  return text(error.what());
}

QString templateMessage(const TemplateError& error) {
  switch (error.kind()) {
    case TemplateError::Kind::alreadyExists:
      return QStringLiteral("A project called %1 already exists here.")
          .arg(lastComponent(error.path()));
    case TemplateError::Kind::templateMissing:
      return QStringLiteral("The QOVA project template couldn't be found.");
    case TemplateError::Kind::readerMissing:
      return QStringLiteral(
          "The QOVA project template couldn't be unpacked: the file reader is missing or "
          "broken. Reinstall Ardentwick.");
  }
  return text(error.what());
}

}  // namespace

// m_what is converted from the member because the parameter has been moved from by then. This
// relies on m_message being declared before m_what.
PresentedError::PresentedError(QString title, QString message)
    : m_id(QUuid::createUuid()),
      m_title(std::move(title)),
      m_message(std::move(message)),
      m_what(m_message.toStdString()) {}

PresentedError PresentedError::fromThrown(std::exception_ptr thrown, const QString& title) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const PresentedError& error) {
    // The copy keeps its id and its own title, so it still equals the thrown error; `title` goes
    // unused.
    return error;
  } catch (const std::exception& error) {
    return PresentedError(title, messageFor(error));
  } catch (...) {
    // Something thrown that is not a std::exception has no text to read, so only the title is
    // shown.
    return PresentedError(title, QString());
  }
}

QString PresentedError::messageFor(const std::exception& error) {
  if (const auto* setup = dynamic_cast<const ProjectSetupError*>(&error)) {
    return setupMessage(*setup);
  }
  if (dynamic_cast<const LayoutError*>(&error) != nullptr) {
    return QStringLiteral("Enter a project name.");
  }
  if (const auto* templateError = dynamic_cast<const TemplateError*>(&error)) {
    return templateMessage(*templateError);
  }
  if (dynamic_cast<const ProjectStoreError*>(&error) != nullptr) {
    return QStringLiteral("The project's record couldn't be saved on every drive.");
  }
  // The standard library's texts carry the call and the paths; people get the system's words.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    // std::filesystem::filesystem_error derives from std::system_error and lands here too: a
    // missing file gives just "No such file or directory", without the path that what() may add.
    return text(system->code().message());
  }
  return text(error.what());
}

}  // namespace ardentwick
