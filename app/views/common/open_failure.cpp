/*
 * Turns the exception from opening a recent project into an alert that names the project.
 */
#include "app/views/common/open_failure.h"

namespace ardentwick {

PresentedError openFailure(const RecentProject& recent, const std::exception& error) {
  return PresentedError(QStringLiteral("Couldn't open %1.").arg(recent.name),
                        PresentedError::messageFor(error));
}

}  // namespace ardentwick
