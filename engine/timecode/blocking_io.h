#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ardentwick::BlockingIO {

// The pool's name in logs; its threads are named "blocking-io" (the system allows 15 bytes).
inline constexpr std::string_view kQueueLabel = "QOVAOffload.sync.blocking-io";

namespace detail {
// Hands a job to the process-wide pool, which starts another thread whenever every thread it
// has is busy, so works never wait for each other.
void submit(std::function<void()> job);
}  // namespace detail

// Runs blocking work (media reads, file reads) on the shared pool and waits for it. Returns the
// work's value, or throws the work's exception unchanged. The work always runs to its end.
template <typename Work>
std::invoke_result_t<Work&> run(Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
  std::future<Result> result = task->get_future();
  detail::submit([task] { (*task)(); });
  return result.get();
}

}  // namespace ardentwick::BlockingIO
