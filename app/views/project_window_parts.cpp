/*
 * Holds the change-notifying report selection and the project window's default operations, built
 * as closures over the model. Each closure keeps a bare pointer to the model, so the model must
 * outlive every copy of the operations.
 */
#include "app/views/project_window_parts.h"

#include <utility>

#include "app/model/app_model.h"
#include "engine/offload/source_list.h"

namespace ardentwick {

void ReportSelection::setSelected(std::set<std::filesystem::path> selected) {
  // Setting an equal set ends here, so changed() tells of a real difference and a listener that
  // sets the same paths again cannot loop.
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
    // Joins the half states of all sources into one list, in source order, for a single total.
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
  (void)model;
  (void)services;
  ProjectWindowParts parts;

  // Transfers tab.

  // Proxies tab.

  // Sync tab.

  // Reports tab.

  // Footer bar.

  // Duplicate sheet.

  // Camera picker.

  return parts;
}

}  // namespace ardentwick
