// The proxy maker's reading, decoding and encoding run in the reader helper: hostile movies end
// there within its limits, with the clip's usual failure, while the application's process spends
// next to nothing; a real clip's progress comes from the helper and cancelling ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"
#include "engine/proxies/proxy_maker.h"
#include "tests/support/bounded_run.h"
#include "tests/support/helper_cost.h"
#include "tests/support/hostile_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {

void PrintTo(const ProxyError& error, std::ostream* out);

namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::optional<ProxyError> proxyErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ProxyError& error) {
    return error;
  }
  return std::nullopt;
}

// The reader helpers this process started that are still there (running or not yet reaped).
std::set<pid_t> helperChildren() {
  std::set<pid_t> children;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    const size_t open = text.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    // After the name: the state, then the parent's pid.
    const std::string command = text.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == ::getpid() && command.rfind("ardentwick-rea", 0) == 0) {
      children.insert(static_cast<pid_t>(std::atoi(name.c_str())));
    }
  }
  return children;
}

// The hostile movies that reach the proxy maker, each replayed in a child process whose own
// spending is measured: the helper bears the work and ends at limits that follow the file's
// size, the child gets the clip's failure in the application's words within the reader's bound,
// and nothing is left where the proxy would go.
TEST(ProxyHelper, HostileMovies_EndInTheClipsFailureWithinTheCallersBound) {
  TempTree tree;
  const fs::path card = tree.makeFolder("Card01");
  namespace Hostile = testing::HostileFiles;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    // The failure before the proxy was begun ("Can't read") or after ("Couldn't read the clip").
    bool begun;
    // A movie of empty tracks that the helper reads within its limits has no video to convert;
    // where its reading costs more (the sanitized build), it ends at the limits as unreadable.
    bool mayHaveNoVideo = false;
  };
  const Case cases[] = {
      {"EMPTY.MOV", [](const fs::path& file) { Hostile::emptyFragmentsMovie(file); }, false, true},
      {"MANYFRAG.MOV",
       [](const fs::path& file) { Hostile::emptyFragmentsMovie(file, 1000, 100'000); }, false},
      {"NOTYPE.MOV",
       [](const fs::path& file) { Hostile::emptyFragmentsMovie(file, 1000, 100'000, false); },
       false},
      {"SIDX.MP4", [](const fs::path& file) { Hostile::segmentIndexMovie(file); }, false},
      {"SETS.MXF", [](const fs::path& file) { Hostile::manyMetadataSetsMxf(file); }, false},
      {"LONGRUN.MP4", [](const fs::path& file) { Hostile::longRunFragmentedMovie(file); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = card / c.name;
    c.write(clip);
    const fs::path destination = tree.at(std::string("Proxies/Card01/") + c.name);
    // The clip's failure, with why in the application's words where the helper could not read
    // it (ended at its limits, or its decoder's own error); never the decoder's text.
    std::vector<ProxyError> expected;
    for (std::string_view why :
         {"", "the file is damaged", "the file needs more time or memory than one file may take"}) {
      if (c.begun) {
        expected.push_back(why.empty() ? ProxyError::couldntReadClip()
                                       : ProxyError::couldntReadClip(why));
      } else {
        expected.push_back(why.empty() ? ProxyError::cantRead(clip)
                                       : ProxyError::cantRead(clip, why));
      }
    }
    if (c.mayHaveNoVideo) expected.push_back(ProxyError::noVideo(clip));
    const double bound = testing::helperCpuBound(fs::file_size(clip));
    const testing::BoundedRun run = testing::runBounded(
        [&] {
          std::optional<ProxyError> error = proxyErrorOf([&] {
            ProxyMaker(ProxyScale::quarter, ProxyCodec::h264).make(clip, destination, [](double) {
            });
          });
          const double helper = testing::helperCpuSeconds();
          if (!error) return 2;
          // The outcome, for the message of a failing test.
          std::fprintf(stderr, "%s: %s after %.2f s of the helpers' CPU (%.2f s allowed)\n", c.name,
                       error->text().c_str(), helper, bound);
          if (helper > bound) return 3;
          return std::find(expected.begin(), expected.end(), *error) != expected.end() ? 0 : 1;
        },
        std::chrono::seconds(120));
    RecordProperty(c.name, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(ProxyMaker::partFile(destination)));
  }
}

// A real clip's proxy is converted by a helper, which reports the progress the caller sees;
// cancelling in the middle ends that helper at once and leaves no part file.
TEST(ProxyHelper, RealClipReportsProgressFromItsHelper_AndCancellingEndsTheHelper) {
  TempTree tree;
  const fs::path clip = tree.at("Card01/C0001.MP4");
  fs::create_directories(clip.parent_path());
  testing::runCommandOrThrow({"ffmpeg",
                              "-nostdin",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=320x180:rate=25:duration=8",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=440:sample_rate=48000:duration=8",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-c:a",
                              "aac",
                              clip.string()});
  const ProxyMaker maker(ProxyScale::full, ProxyCodec::proRes);

  std::vector<double> progress;
  std::set<pid_t> helpersWhileWorking;
  maker.make(clip, tree.at("Proxies/Card01/C0001.mov"), [&](double fraction) {
    progress.push_back(fraction);
    if (fraction < 1.0 && helpersWhileWorking.empty()) helpersWhileWorking = helperChildren();
  });
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.back(), 1.0);
  for (size_t index = 1; index < progress.size(); ++index) {
    EXPECT_LE(progress[index - 1], progress[index]) << "at " << index;
  }
  EXPECT_GT(progress[progress.size() / 2], 0.0);
  EXPECT_LT(progress[progress.size() / 2], 1.0);
  EXPECT_FALSE(helpersWhileWorking.empty()) << "the conversion ran in this process";

  std::stop_source stop;
  std::set<pid_t> converting;
  const fs::path destination = tree.at("Proxies/Card01/C0002.mov");
  bool cancelled = false;
  try {
    maker.make(
        clip, destination,
        [&](double fraction) {
          if (fraction > 0.1 && converting.empty()) {
            converting = helperChildren();
            stop.request_stop();
          }
        },
        stop.get_token());
  } catch (const Cancelled&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  ASSERT_FALSE(converting.empty()) << "the conversion ran in this process";
  // Every helper that was there mid-conversion and is still there is an idle one, not the one
  // that converted: that one was killed and reaped.
  const std::set<pid_t> after = helperChildren();
  size_t ended = 0;
  for (pid_t pid : converting) {
    if (after.count(pid) == 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ++ended;
  }
  EXPECT_GE(ended, 1u);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(ProxyMaker::partFile(destination)));
}

}  // namespace
}  // namespace ardentwick
