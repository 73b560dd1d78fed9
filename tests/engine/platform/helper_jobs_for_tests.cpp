// The helper the process layer's tests start: the real main loop with jobs that misbehave on
// request (spin, allocate, crash, wait on a descriptor), so that each limit and failure is shown.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/helper_process.h"

namespace {

using ardentwick::Helper::JobEntry;

std::string echo(std::string_view request, std::span<const int> fds) {
  return std::string(request) + " fds=" + std::to_string(fds.size());
}

std::string spin(std::string_view, std::span<const int>) {
  volatile unsigned long count = 0;
  while (true) count = count + 1;
}

// Allocates and touches the request's count of MiB, one MiB at a time, and keeps it all.
std::string allocate(std::string_view request, std::span<const int>) {
  const long mebibytes = std::atol(std::string(request).c_str());
  std::vector<std::unique_ptr<char[]>> blocks;
  for (long index = 0; index < mebibytes; ++index) {
    blocks.push_back(std::make_unique<char[]>(size_t{1} << 20));
    std::memset(blocks.back().get(), 1, size_t{1} << 20);
  }
  volatile char last = blocks.empty() ? 0 : blocks.back()[0];
  return std::to_string(mebibytes + last - 1);
}

std::string crash(std::string_view, std::span<const int>) { std::abort(); }

std::string fail(std::string_view, std::span<const int>) {
  throw std::runtime_error("the job refused its request");
}

// Reads the first descriptor to its end: blocks, spending no CPU, while nobody writes.
std::string readFd(std::string_view, std::span<const int> fds) {
  if (fds.empty()) throw std::runtime_error("no descriptor");
  std::string bytes;
  char buffer[4096];
  ssize_t done = 0;
  while ((done = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(done));
  }
  return bytes;
}

std::string pid(std::string_view, std::span<const int>) { return std::to_string(::getpid()); }

// Sends the request's count of messages "1", "2", ... ahead of its reply, which says how many
// the caller took.
std::string count(std::string_view request, std::span<const int>) {
  const long messages = std::atol(std::string(request).c_str());
  long sent = 0;
  for (long index = 1; index <= messages; ++index) {
    sent += ardentwick::Helper::sendMessage(std::to_string(index)) ? 1 : 0;
  }
  return "sent " + std::to_string(sent);
}

// Sends one message, then spins: the caller sees the message before the job is ended.
std::string messageThenSpin(std::string_view, std::span<const int>) {
  ardentwick::Helper::sendMessage("started");
  volatile unsigned long spins = 0;
  while (true) spins = spins + 1;
}

const std::array<JobEntry, 9> kJobs = {{{"echo", echo},
                                        {"spin", spin},
                                        {"allocate", allocate},
                                        {"crash", crash},
                                        {"fail", fail},
                                        {"read-fd", readFd},
                                        {"pid", pid},
                                        {"count", count},
                                        {"message-then-spin", messageThenSpin}}};

}  // namespace

int main(int argc, char** argv) { return ardentwick::Helper::serve(kJobs, argc, argv); }
