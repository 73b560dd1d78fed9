#include "app/services/background_work.h"

#include <sys/resource.h>
#include <unistd.h>

#include "app/services/gui_thread.h"

namespace ardentwick {

namespace {

// Linux gives each thread its own nice value.
constexpr int kUtilityNice = 10;

}  // namespace

BackgroundWork::BackgroundWork(QObject* receiver) {
  m_gate->receiver = receiver;
  m_gate->owner = this;
}

BackgroundWork::~BackgroundWork() {
  // Closed first: no thread posts from now on, and nothing posted before reaches this object.
  std::lock_guard lock(m_gate->mutex);
  m_gate->owner = nullptr;
  m_gate->receiver = nullptr;
}

void BackgroundWork::post(const std::shared_ptr<Gate>& gate, std::uint64_t id,
                          std::shared_ptr<void> result) {
  // Posted under the lock: the receiver cannot go between the check and the post. Qt drops
  // what is still queued when the receiver is deleted.
  std::lock_guard lock(gate->mutex);
  if (gate->owner == nullptr) return;
  GuiThread::post(gate->receiver, [gate, id, result = std::move(result)] {
    BackgroundWork* owner = nullptr;
    {
      std::lock_guard lock(gate->mutex);
      owner = gate->owner;
    }
    if (owner != nullptr) owner->deliver(id, result.get());
  });
}

void BackgroundWork::deliver(std::uint64_t id, void* result) {
  auto found = m_deliveries.find(id);
  if (found == m_deliveries.end()) return;
  // Forgotten after the delivery, so that work the delivery starts keeps the count up.
  found->second(result);
  m_deliveries.erase(found);
}

void BackgroundWork::lower(Priority priority) {
  if (priority != Priority::utility) return;
  // A refusal leaves the thread at the normal priority, which only costs responsiveness.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kUtilityNice);
}

}  // namespace ardentwick
