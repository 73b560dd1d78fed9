#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// The application's rule for reaching the GUI thread (the thread of the QApplication, where the
// model, the views and the services live) from engine threads:
//
// - A worker thread works for one object on the GUI thread and belongs to it: the object holds
//   the `std::jthread` as its last-declared member, so its destructor stops and joins the thread
//   before anything the thread uses is gone.
// - The thread reaches the GUI thread only by posting (`GuiThread::post`) to that object, and
//   never waits for the GUI thread. Qt drops what is still queued when the object is deleted.
// - The GUI thread never waits for engine work that may itself post to the GUI thread.
namespace ardentwick::GuiThread {

// True on the QApplication's thread; false off it and while no application exists.
bool isCurrent();

// Stops the program with a message naming `where` when called off the GUI thread.
void require(const char* where);

// Queues `work` to run on `receiver`'s thread and returns at once. `receiver` must outlive the
// call (the posting thread belongs to it); if it is deleted before the work runs, the work is
// dropped.
template <class Work>
void post(QObject* receiver, Work&& work) {
  QMetaObject::invokeMethod(receiver, std::forward<Work>(work), Qt::QueuedConnection);
}

}  // namespace ardentwick::GuiThread

namespace ardentwick {

// Brings the newest of a stream of values from any thread to the GUI thread: at most one
// delivery is queued at a time, and when it runs it delivers the newest value offered so far,
// so a fast producer never floods the event queue and the GUI thread never handles stale values
// one by one. Own it as a member of the receiving object, declared before the producing thread.
template <class T>
class LatestOnGuiThread {
 public:
  // `deliver` runs on `receiver`'s thread with each value it gets.
  LatestOnGuiThread(QObject* receiver, std::function<void(T)> deliver)
      : m_receiver(receiver), m_deliver(std::move(deliver)) {}
  LatestOnGuiThread(const LatestOnGuiThread&) = delete;
  LatestOnGuiThread& operator=(const LatestOnGuiThread&) = delete;

  // From any thread; never blocks on the GUI thread.
  void offer(T value) {
    {
      std::lock_guard lock(m_mutex);
      m_latest = std::move(value);
      if (m_queued) return;
      m_queued = true;
    }
    GuiThread::post(m_receiver, [this] { deliverLatest(); });
  }

 private:
  void deliverLatest() {
    std::optional<T> value;
    {
      std::lock_guard lock(m_mutex);
      value.swap(m_latest);
      m_queued = false;
    }
    // Outside the lock: the handler may offer again or call anything.
    if (value) m_deliver(std::move(*value));
  }

  QObject* m_receiver;
  std::function<void(T)> m_deliver;
  std::mutex m_mutex;
  std::optional<T> m_latest;  // guarded by m_mutex
  bool m_queued = false;      // guarded by m_mutex: a delivery is posted and has not run yet
};

}  // namespace ardentwick
