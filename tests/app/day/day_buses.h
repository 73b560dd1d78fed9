#pragma once

#include "tests/app/support/private_bus.h"

namespace ardentwick::testing {

// The private session and system buses the day's program runs on: started by its main before
// any window exists, their addresses put in the environment, so that the application's own
// connections (made once per process) reach the fake desktop services the tests start on them.
PrivateBuses& dayBuses();

}  // namespace ardentwick::testing
