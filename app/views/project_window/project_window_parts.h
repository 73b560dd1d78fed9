#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <set>

#include "app/views/common/project_window_operations.h"
#include "engine/offload/duplicate_prompt.h"
#include "engine/platform/uuid.h"

class QDialog;
class QWidget;

namespace ardentwick {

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

// Where the views built apart plug into the project window; the shell assembles them
// (ProjectWindowAssembly::parts). Each factory makes its widget with the given parent; an empty
// one leaves its place empty. The window makes the sidebar and the tab widgets once, except the
// Sync tab, which is made afresh each time it is shown (with no day selected).
struct ProjectWindowParts {
  using Make = std::function<QWidget*(QWidget* parent)>;
  // The camera picker of a source, shown in a popup at its sidebar row.
  using MakePicker = std::function<QWidget*(const Uuid& source, QWidget* parent)>;

  // The column at the window's left (sources, destinations, recent projects), made with the
  // window's own operations and services and the camera picker below.
  std::function<QWidget*(const ProjectWindowOperations& operations,
                         const ProjectWindowServices& services, const MakePicker& cameraPicker,
                         QWidget* parent)>
      sidebar;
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
  MakePicker cameraPicker;
};

}  // namespace ardentwick
