#pragma once

#include <exception>

#include "app/model/presented_error.h"
#include "app/services/recent_projects.h"

namespace ardentwick {

// The alert of a recent project whose open threw, wherever it was opened from: "Couldn't open
// <name>." with the message for the error.
PresentedError openFailure(const RecentProject& recent, const std::exception& error);

}  // namespace ardentwick
