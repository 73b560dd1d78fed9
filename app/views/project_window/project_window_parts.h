#pragma once

#include <QObject>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "engine/offload/duplicate_prompt.h"
#include "engine/platform/uuid.h"

class QDialog;
class QWidget;

namespace ardentwick {

class AppModel;
class Asker;
class DocumentOpener;
class ErrorAlertPresenter;
class FileManager;
class FolderChooser;

// The reports selected in the Reports tab. The project window keeps it for as long as it
// exists (it survives tab switches); the Reports tab reads and writes it, the toolbar's
// "Show in File Manager" reads it.
class ReportSelection : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const std::set<std::filesystem::path>& selected() const { return m_selected; }
  // Notifies only a different selection.
  void setSelected(std::set<std::filesystem::path> selected);

 signals:
  void changed();

 private:
  std::set<std::filesystem::path> m_selected;
};

// The model's operations the project window and its sidebar call, one per user action. of()
// binds them to the model; tests record them instead.
struct ProjectWindowOperations {
  std::function<void()> offload;
  std::function<void(const std::filesystem::path&)> addSourceFolder;
  std::function<void(DuplicateChoice, const Uuid&)> resolveDuplicates;
  std::function<void(const Uuid&)> eject;
  std::function<void(const Uuid&)> useAsCard;
  std::function<void(const Uuid&)> removeFromList;
  std::function<void(const Uuid&)> chooseSubfolder;
  std::function<void(const std::filesystem::path&)> addDestination;
  // Opens a recent project's roots without adopting them; `finished` gets what opening threw,
  // or null, once it is known.
  std::function<void(const std::vector<std::filesystem::path>&,
                     std::function<void(std::exception_ptr)> finished)>
      open;
  // Bytes still to be written to each drive.
  std::function<std::int64_t()> bytesToCopy;

  // The model's own operations; one the model does not have yet stays empty (does nothing).
  static ProjectWindowOperations of(AppModel& model);
};

// What the window uses of the desktop; each outlives the window. The file manager and the
// document opener are the shell's, handed to every part. The window makes the desktop's own
// error alerts and folder chooser for those left empty; without an asker the pending alerts are
// not shown.
struct ProjectWindowServices {
  FileManager& fileManager;                 // reveals folders and reports
  DocumentOpener& opener;                   // opens reports
  Asker* asker = nullptr;                   // shows the pending alerts
  ErrorAlertPresenter* alerts = nullptr;    // shows the sidebar's error alert
  FolderChooser* chooser = nullptr;         // asks for a destination folder
  std::function<void()> showSettings = {};  // opens the settings window
};

// Where the views built apart plug into the project window. Each factory makes its widget
// with the given parent; an empty one leaves its place empty. The window makes the tab widgets
// once, except the Sync tab, which is made afresh each time it is shown (with no day selected).
struct ProjectWindowParts {
  using Make = std::function<QWidget*(QWidget* parent)>;

  Make transfers;
  Make proxies;
  Make sync;
  // Bound two-way to the window's report selection.
  std::function<QWidget*(ReportSelection& selection, QWidget* parent)> reports;
  // The footer bar under every tab.
  Make footer;
  // The duplicate question of a source (opened window-modal; the window closes it when the
  // model moves on). `choose` answers it through the model.
  std::function<QDialog*(const Uuid& source, const DuplicatePrompt& prompt,
                         std::function<void(DuplicateChoice)> choose, QWidget* parent)>
      duplicateSheet;
  // The camera picker of a source, shown in a popup at its sidebar row.
  std::function<QWidget*(const Uuid& source, QWidget* parent)> cameraPicker;

  // The application's own parts over the model and the services, for the shell. Each part is
  // set in project_window_parts.cpp, in its own block; what a part needs beyond the model and
  // the services it makes itself, owned by the widget it returns.
  static ProjectWindowParts standard(AppModel& model, const ProjectWindowServices& services);
};

}  // namespace ardentwick
