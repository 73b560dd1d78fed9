#include "app/views/project_window_parts.h"

#include <utility>

#include "app/model/app_model.h"
#include "app/views/proxies_tab_view.h"
#include "app/views/reports_tab_view.h"
#include "engine/offload/source_list.h"

namespace ardentwick {

void ReportSelection::setSelected(std::set<std::filesystem::path> selected) {
  if (selected == m_selected) return;
  m_selected = std::move(selected);
  emit changed();
}

ProjectWindowOperations ProjectWindowOperations::of(AppModel& model) {
  ProjectWindowOperations operations;
  AppModel* target = &model;
  operations.open = [target](const std::vector<std::filesystem::path>& roots) {
    target->open(roots, false);
  };
  operations.bytesToCopy = [target] {
    std::vector<HalfState> halves;
    for (const DetectedSource& source : target->sources()) {
      std::vector<HalfState> states = target->halfStates(source);
      halves.insert(halves.end(), states.begin(), states.end());
    }
    return SourceList::bytesToCopy(target->sources(), halves);
  };
  return operations;
}

ProjectWindowParts ProjectWindowParts::standard(AppModel& model,
                                                const ProjectWindowServices& services) {
  ProjectWindowParts parts;

  // Transfers tab.

  // Proxies tab.
  parts.proxies = [&model, fileManager = services.fileManager](QWidget* parent) -> QWidget* {
    return new ProxiesTabView(model, ProxiesTabServices{fileManager}, parent);
  };

  // Sync tab.

  // Reports tab, its selection kept by the window: the table selects the listed reports among
  // the window's, and the window follows every selection made in the table.
  parts.reports = [&model, fileManager = services.fileManager](ReportSelection& selection,
                                                               QWidget* parent) -> QWidget* {
    auto* tab = new ReportsTabView(model, ReportsTabServices{fileManager, nullptr}, parent);
    tab->setSelection(selection.selected());
    QObject::connect(tab, &ReportsTabView::selectionChanged, &selection,
                     [tab, &selection] { selection.setSelected(tab->selection()); });
    QObject::connect(&selection, &ReportSelection::changed, tab, [tab, &selection] {
      if (tab->selection() != selection.selected()) tab->setSelection(selection.selected());
    });
    return tab;
  };

  // Footer bar.

  // Duplicate sheet.

  // Camera picker.

  return parts;
}

}  // namespace ardentwick
