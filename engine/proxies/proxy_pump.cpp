/*
 * A worker thread runs the work and leaves its latest fraction in a single slot, which the caller
 * empties through next(). finish() and stop() both end the stream under the mutex and then wake
 * the waiters. stop() records its error under that same lock, so an error that ended the stream is
 * visible once next() gives nothing.
 */
#include "engine/proxies/proxy_pump.h"

#include <pthread.h>

#include <utility>

namespace ardentwick {

ProxyPump::ProxyPump(Work work) {
  m_worker = std::jthread([this, work = std::move(work)] {
    ::pthread_setname_np(::pthread_self(), kThreadName);
    try {
      work(m_stopFlag, [this](double fraction) { send(fraction); });
      finish();
    } catch (...) {
      stop(std::current_exception());
    }
  });
}

ProxyPump::~ProxyPump() {
  stop(nullptr);
  quiesce();
}

void ProxyPump::stop(std::exception_ptr error) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
    if (!m_error) m_error = std::move(error);
    m_ended = true;
  }
  m_stopFlag.store(true);
  m_changed.notify_all();
}

void ProxyPump::send(double fraction) {
  {
    std::lock_guard lock(m_mutex);
    if (m_ended) return;
    m_newest = fraction;
  }
  m_changed.notify_all();
}

void ProxyPump::finish() {
  {
    std::lock_guard lock(m_mutex);
    if (m_ended) return;
    m_ended = true;
  }
  m_changed.notify_all();
}

std::optional<double> ProxyPump::next() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_newest.has_value() || m_ended; });
  // Emptying the slot makes the next call wait again; after the end it returns nothing at once.
  return std::exchange(m_newest, std::nullopt);
}

void ProxyPump::quiesce() {
  // A thread can't join itself, and a second call finds nothing left to join.
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
}

std::exception_ptr ProxyPump::error() const {
  std::lock_guard lock(m_mutex);
  return m_error;
}

}  // namespace ardentwick
