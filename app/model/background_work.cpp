#include "app/model/background_work.h"

#include <sys/resource.h>
#include <unistd.h>

namespace ardentwick {

namespace {

// Linux gives each thread its own nice value.
constexpr int kUtilityNice = 10;

}  // namespace

void BackgroundWork::lower(Priority priority) {
  if (priority != Priority::utility) return;
  // A refusal leaves the thread at the normal priority, which only costs responsiveness.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kUtilityNice);
}

}  // namespace ardentwick
