#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ardentwick {

// Runs the samples of one proxy conversion on a worker thread of its own and hands the
// conversion's progress to the caller's thread. The rules it keeps:
// - the progress stream holds only the newest unread fraction, so a slow caller never holds
//   up the conversion, and it ends exactly once: when the work returns, or at the first stop;
//   nothing is sent after its end;
// - the first stop wins: its error is kept and later stops change nothing; a stop raises the
//   flag the work polls between samples, so the worker ends promptly;
// - an exception thrown by the work stops the pump with that exception.
class ProxyPump {
 public:
  // The work: pumps until done, polling `stopped` often and calling `send` with fractions.
  using Work = std::function<void(const std::atomic<bool>& stopped,
                                  const std::function<void(double)>& send)>;

  // Thread name (at most 15 bytes on Linux).
  static constexpr const char* kThreadName = "ProxyPump";

  // Starts the work at once.
  explicit ProxyPump(Work work);
  // Stops the work (with no error of its own) and waits for the worker.
  ~ProxyPump();
  ProxyPump(const ProxyPump&) = delete;
  ProxyPump& operator=(const ProxyPump&) = delete;

  // Any thread, any number of times; only the first call has an effect. After the stream
  // has ended on its own, the stop and its error are still recorded.
  void stop(std::exception_ptr error);

  // Blocks until a fraction is waiting or the stream has ended; nothing at the end. A fraction
  // sent before the end is still delivered.
  std::optional<double> next();

  // Waits until the worker has finished everything it was doing.
  void quiesce();

  // The error of the first stop, if it carried one.
  std::exception_ptr error() const;

 private:
  void send(double fraction);
  void finish();

  std::atomic<bool> m_stopFlag{false};

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex.
  bool m_stopped = false;
  bool m_ended = false;
  std::optional<double> m_newest;
  std::exception_ptr m_error;

  std::jthread m_worker;  // last: started once everything above exists
};

}  // namespace ardentwick
