#pragma once

#include "app/views/common/project_window_operations.h"
#include "app/views/project_window/project_window_parts.h"

namespace ardentwick {

class AppModel;

// The project window as the application assembles it: its operations bound to the model, and
// its parts, each the application's own view over the model and the services. What a part needs
// beyond the model and the services it makes itself, owned by the widget it returns.
namespace ProjectWindowAssembly {

// The model's operations behind the window's user actions.
ProjectWindowOperations operations(AppModel& model);
// The sidebar, the tabs, the footer, the duplicate sheet and the camera picker over the model.
ProjectWindowParts parts(AppModel& model, const ProjectWindowServices& services);

}  // namespace ProjectWindowAssembly
}  // namespace ardentwick
