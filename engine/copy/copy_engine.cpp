/*
 * Runs one copy job on a named thread of its own while the caller waits for it. A stop request
 * sets an atomic flag that the worker is given, progress passes through a sink that lets go of the
 * caller's closure when the work ends, and the result or the exception is handed back after the
 * join.
 */
#include "engine/copy/copy_engine.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/copy/copy_worker.h"

namespace ardentwick {

namespace {

// Hands progress to the caller's closure until the run drops it; never calls it under the
// lock, and never again once dropped.
class ProgressSink {
 public:
  explicit ProgressSink(CopyEngine::ProgressCallback closure) : m_closure(std::move(closure)) {}

  void emit(const CopyProgress& progress) {
    CopyEngine::ProgressCallback closure;
    {
      std::lock_guard lock(m_mutex);
      if (!m_closure) return;
      // The copy keeps the closure alive for this call even if drop() runs meanwhile.
      closure = m_closure;
    }
    closure(progress);
  }

  void drop() {
    // Declared before the lock, so it is destroyed after the unlock and the closure's destructor
    // runs outside the mutex.
    CopyEngine::ProgressCallback dropped;
    std::lock_guard lock(m_mutex);
    std::swap(dropped, m_closure);
  }

 private:
  std::mutex m_mutex;
  CopyEngine::ProgressCallback m_closure;  // guarded by m_mutex
};

}  // namespace

namespace {
CopyEngine::Configuration withBufferSize(std::int64_t bufferSize) {
  CopyEngine::Configuration configuration;
  configuration.bufferSize = bufferSize;
  return configuration;
}
}  // namespace

CopyEngine::CopyEngine(std::int64_t bufferSize) : CopyEngine(withBufferSize(bufferSize)) {}

CopyEngine::CopyEngine(Configuration configuration) : m_configuration(std::move(configuration)) {
  if (m_configuration.bufferSize <= 0) {
    std::fputs("CopyEngine: bufferSize must be greater than 0\n", stderr);
    std::abort();
  }
}

CardCopyResult CopyEngine::run(const CopyJob& job, std::stop_token stop, ProgressCallback progress,
                               FolderCallback folderCreated) const {
  std::atomic<bool> cancelled{false};
  ProgressSink sink(std::move(progress));
  // Runs at once when a stop was already requested; the worker still checks the card first.
  std::stop_callback onStop(stop,
                            [&cancelled] { cancelled.store(true, std::memory_order_relaxed); });

  std::optional<CardCopyResult> result;
  std::exception_ptr error;
  std::jthread worker([&] {
    pthread_setname_np(pthread_self(), kThreadName);
    try {
      CopyWorker copyWorker(
          job, m_configuration, cancelled,
          [&sink](const CopyProgress& update) { sink.emit(update); }, std::move(folderCreated));
      result = copyWorker.run();
    } catch (...) {
      error = std::current_exception();
    }
    sink.drop();
  });
  // The join makes the worker's writes to result and error visible here. Without an error, the
  // result is set.
  worker.join();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace ardentwick
