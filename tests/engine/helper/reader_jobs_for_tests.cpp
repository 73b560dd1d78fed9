// A reader helper for the callers' tests: jobs that misbehave as a hostile file can drive a
// decoder to (spin to the CPU limit, crash, fail with a decoder's text), and a sound load that
// lies about the rate of the signal it replies.
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/platform/helper_process.h"
#include "engine/timecode/audio_loader.h"

namespace {

using ardentwick::Helper::JobEntry;

std::string spin(std::string_view, std::span<const int>) {
  volatile unsigned long count = 0;
  while (true) count = count + 1;
}

std::string crash(std::string_view, std::span<const int>) { std::abort(); }

std::string fail(std::string_view, std::span<const int>) {
  throw std::runtime_error("Invalid data found when processing input");
}

// The real sound load, asked for twice the rate the caller asked for: the reply and the shared
// memory agree with each other, and name a rate the caller did not ask for.
std::string lyingSignal(std::string_view request, std::span<const int> fds) {
  std::string changed(request);
  double rate = 0;
  if (changed.size() < sizeof rate) throw std::runtime_error("no request");
  std::memcpy(&rate, changed.data(), sizeof rate);
  rate *= 2;
  std::memcpy(changed.data(), &rate, sizeof rate);
  return ardentwick::AudioLoader::runSignalJob(changed, fds);
}

const std::array<JobEntry, 4> kJobs = {{{"spin", spin},
                                        {"crash", crash},
                                        {"fail", fail},
                                        {ardentwick::AudioLoader::kSignalJobName, lyingSignal}}};

}  // namespace

int main(int argc, char** argv) { return ardentwick::Helper::serve(kJobs, argc, argv); }
