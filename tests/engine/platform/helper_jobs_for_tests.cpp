// The helper the process layer's tests start: the real main loop with jobs that misbehave on
// request (spin, allocate, crash, wait on a descriptor), so that each limit and failure is shown,
// and starts that stop before they are ready when a test asks (shapeTheStart).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// A helper that lies about its reply, as a decoder gone wrong in it could make it: writes straight
// onto its socket a reply header with the request's magic, status and length ("MAGIC STATUS
// LENGTH SENT", numbers), then SENT bytes of the body it announced, then waits for ever. A
// MAGIC of 0 stands for the genuine one. "half" writes three bytes of a header and waits.
std::string lie(std::string_view request, std::span<const int>) {
  constexpr int kSocket = 3;
  constexpr std::uint32_t kReplyMagic = 0x41575250;
  struct {
    std::uint32_t magic;
    std::uint32_t status;
    std::uint64_t length;
  } header{};
  unsigned long long sent = 0;
  if (request == "half") {
    ::send(kSocket, &header, 3, MSG_NOSIGNAL);
  } else {
    unsigned long magic = 0;
    unsigned long status = 0;
    unsigned long long length = 0;
    if (std::sscanf(std::string(request).c_str(), "%lu %lu %llu %llu", &magic, &status, &length,
                    &sent) != 4) {
      throw std::runtime_error("a lie needs its numbers");
    }
    header = {magic == 0 ? kReplyMagic : static_cast<std::uint32_t>(magic),
              static_cast<std::uint32_t>(status), length};
    ::send(kSocket, &header, sizeof header, MSG_NOSIGNAL);
    const std::string body(sent, 'x');
    ::send(kSocket, body.data(), body.size(), MSG_NOSIGNAL);
  }
  while (true) ::pause();
}

// Leaves the heap as a large job leaves it: allocates the request's count of MiB in 64 KiB blocks
// (below malloc's mmap threshold, so on the heap), touches them and frees all but one in 16,
// which pins the heap's top so that it cannot shrink on its own.
std::string fragment(std::string_view request, std::span<const int>) {
  static std::vector<std::unique_ptr<char[]>> kept;
  const long blocks = std::atol(std::string(request).c_str()) * 16;
  std::vector<std::unique_ptr<char[]>> all;
  for (long index = 0; index < blocks; ++index) {
    all.push_back(std::make_unique<char[]>(size_t{64} << 10));
    std::memset(all.back().get(), 1, size_t{64} << 10);
  }
  for (long index = 0; index < blocks; index += 16) kept.push_back(std::move(all[index]));
  return "kept " + std::to_string(kept.size());
}

// Allocates and touches the request's count of MiB in 64 KiB blocks, on the heap, and keeps them
// until it replies.
std::string allocateOnHeap(std::string_view request, std::span<const int>) {
  const long blocks = std::atol(std::string(request).c_str()) * 16;
  std::vector<std::unique_ptr<char[]>> all;
  for (long index = 0; index < blocks; ++index) {
    all.push_back(std::make_unique<char[]>(size_t{64} << 10));
    std::memset(all.back().get(), 1, size_t{64} << 10);
  }
  return std::to_string(all.size() / 16);
}

const std::array<JobEntry, 12> kJobs = {{{"echo", echo},
                                         {"spin", spin},
                                         {"allocate", allocate},
                                         {"crash", crash},
                                         {"fail", fail},
                                         {"read-fd", readFd},
                                         {"pid", pid},
                                         {"count", count},
                                         {"message-then-spin", messageThenSpin},
                                         {"lie", lie},
                                         {"fragment", fragment},
                                         {"allocate-on-heap", allocateOnHeap}}};

// A start a test shapes. Beside the path it was started as, a test leaves tokens
// "<program>.stop-start.1", ".2", ...: a start that takes one (removes it, so that each token
// shapes one start) writes its pid to "<program>.pid.<n>" and stops itself before it says it is
// ready, as a helper stopped from outside (SIGSTOP, a machine paging hard) or about to be killed
// (the out-of-memory killer, a kill on a loaded machine) is. Continued (SIGCONT), it goes on to
// serve.
void shapeTheStart(const char* program) {
  for (int token = 1; token <= 16; ++token) {
    const std::string taken = std::string(program) + ".stop-start." + std::to_string(token);
    if (::unlink(taken.c_str()) != 0) continue;
    const std::string written = std::string(program) + ".pid." + std::to_string(token);
    const std::string partial = written + ".part";
    std::ofstream(partial) << ::getpid();
    // Whole or not there: the test never reads half a number.
    std::rename(partial.c_str(), written.c_str());
    ::raise(SIGSTOP);
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0) shapeTheStart(argv[0]);
  return ardentwick::Helper::serve(kJobs, argc, argv);
}
