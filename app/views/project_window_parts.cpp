#include "app/views/project_window_parts.h"

#include <utility>

#include "app/model/app_model.h"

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
  operations.offload = [target] { target->offload(); };
  operations.addSourceFolder = [target](const std::filesystem::path& url) {
    target->addSourceFolder(url);
  };
  operations.resolveDuplicates = [target](DuplicateChoice choice, const Uuid& id) {
    target->resolveDuplicates(choice, id);
  };
  operations.eject = [target](const Uuid& id) { target->eject(id); };
  operations.useAsCard = [target](const Uuid& id) { target->useAsCard(id); };
  // removeFromList, chooseSubfolder and addDestination are bound once the model has them.
  operations.bytesToCopy = [target] { return target->bytesToCopy(); };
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
