// Replays a fuzz target's corpus without libFuzzer, so the sanitized g++ test build runs every
// target over its inputs in seconds: `fuzz_replay_<name> FILE_OR_FOLDER...`. An input fails as
// it would under the fuzzer: a crash, a sanitizer report, a broken property (abort), more than
// 5 s or more than 512 MB of peak memory.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

constexpr unsigned kSecondsPerInput = 5;
constexpr long kMaxRssMb = 512;

// The input being replayed, for the timeout message (written before the alarm is armed).
char g_current[4096];

void onTimeout(int) {
  static const char prefix[] = "fuzz replay: timeout (more than 5 s) on ";
  (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!::write(STDERR_FILENO, g_current, std::strlen(g_current));
  (void)!::write(STDERR_FILENO, "\n", 1);
  ::_exit(1);
}

bool collect(const fs::path& argument, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_directory(argument, error)) {
    for (fs::recursive_directory_iterator it(argument, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file(error)) inputs.push_back(it->path());
    }
  } else if (fs::is_regular_file(argument, error)) {
    inputs.push_back(argument);
  }
  if (error) {
    std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", argument.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

long peakRssMb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], inputs)) return 1;
  }
  // An empty corpus replays nothing: that is a broken test, not a pass.
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz replay: no inputs\n");
    return 1;
  }
  std::sort(inputs.begin(), inputs.end());
  ::signal(SIGALRM, onTimeout);
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", input.c_str());
      return 1;
    }
    std::snprintf(g_current, sizeof g_current, "%s", input.c_str());
    std::fprintf(stderr, "fuzz replay: %s (%zu bytes)\n", input.c_str(), bytes.size());
    // A copy of its own, so a read past the input's end shows.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    ::alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ::alarm(0);
    if (long rss = peakRssMb(); rss > kMaxRssMb) {
      std::fprintf(stderr, "fuzz replay: %ld MB of memory (more than %ld) on %s\n", rss, kMaxRssMb,
                   input.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "fuzz replay: %zu inputs pass\n", inputs.size());
  return 0;
}
