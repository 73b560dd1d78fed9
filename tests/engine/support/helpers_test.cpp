/*
 * Tests the helpers that other tests lean on: temporary trees, child processes, a dropped user,
 * resource-bounded runs and a redirected environment. The scoped helpers are checked twice, once
 * while they are alive and once after their block ends, when the files must be gone and the
 * variables restored. The process helpers are given bodies that return, throw, hang or use too
 * much, and each outcome must be reported as a distinct result to the parent.
 */
#include "tests/support/bounded_run.h"
#include "tests/support/child_process.h"
#include "tests/support/dropped_user.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

// An unset variable gets a visible marker, so "was unset before, is unset after" can be compared
// as strings, and a null pointer never reaches std::string.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "<unset>";
}

TEST(TempTree, BuildsFilesFoldersLinksAndFifos_AndRemovesThemAll) {
  // Declared outside the block so that the path outlives the tree and its removal can be checked.
  fs::path root;
  {
    TempTree tree;
    root = tree.path();
    EXPECT_EQ(tree.readFile(tree.writeFile("a/b/c.txt", "abc")), "abc");
    EXPECT_EQ(fs::file_size(tree.writeFileOfSize("big.bin", 100'003, 1)), 100'003u);
    // Same size, different last argument: the contents must differ, so that tests can tell two
    // files of equal length apart.
    EXPECT_NE(tree.readFile(tree.writeFileOfSize("other.bin", 100'003, 2)),
              tree.readFile("big.bin"));
    EXPECT_TRUE(fs::is_symlink(tree.makeSymlink("link", "a/b/c.txt")));
    EXPECT_TRUE(fs::is_fifo(tree.makeFifo("x/pipe")));
    EXPECT_TRUE(fs::is_directory(tree.makeFolder("d/e")));

    tree.setModified("a/b/c.txt", 1'700'000'000, 250'000'000);
    // Read with stat because the nanosecond part has to be checked too.
    struct stat info {};
    ASSERT_EQ(::stat(tree.at("a/b/c.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 250'000'000);

    // Taken permissions must not stop the removal.
    fs::permissions(tree.at("d"), fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(DroppedUser, RunsUnprivileged_SoPermissionsApplyEvenToRoot) {
  TempTree tree;
  const fs::path locked = tree.makeFolder("locked");
  tree.writeFile("locked/secret", "x");
  fs::permissions(locked, fs::perms::none);

  EXPECT_EQ(runAsDroppedUser([] { return ::geteuid() == 0 ? 1 : 0; }), 0);
  // The file exists, so EACCES can come only from the locked folder, which the dropped user may
  // not search. Any other error returns 1 and fails the test.
  EXPECT_EQ(runAsDroppedUser([&] {
              const int fd = ::open((locked / "secret").c_str(), O_RDONLY | O_CLOEXEC);
              return fd < 0 && errno == EACCES ? 0 : 1;
            }),
            0);
  EXPECT_EQ(runAsDroppedUser([] { return 42; }), 42);
  // An exception cannot cross from the child to the parent, so it arrives as a reserved exit code.
  EXPECT_EQ(runAsDroppedUser([]() -> int { throw std::runtime_error("boom"); }),
            kDroppedUserUncaughtException);
}

TEST(ChildProcess, ReportsTheExitCodeOrKillsAChildThatOutlivesItsTime) {
  EXPECT_EQ(runInChild([] { return 7; }, std::chrono::seconds(20)), 7);
  EXPECT_EQ(
      runInChild([]() -> int { throw std::runtime_error("escaped"); }, std::chrono::seconds(20)),
      kChildUncaughtException);
  const auto start = std::chrono::steady_clock::now();
  // The child sleeps until a signal arrives, so it never exits by itself. The missing value tells
  // a killed child from one that returned a code.
  EXPECT_EQ(runInChild(
                [] {
                  ::pause();
                  return 0;
                },
                std::chrono::milliseconds(200)),
            std::nullopt);
  // Far above the 200 ms allowed, to leave room for a busy machine, yet it still shows that the
  // parent did not wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(BoundedRun, MeasuresTheBodysCpuAndMemory_AndStopsARunawayBody) {
  const BoundedRun quick = runBounded([] { return 3; });
  // The argument is the exit code expected of the body: it returned 3, so 3 passes and 0 does not.
  EXPECT_TRUE(quick.within(3)) << quick.describe();
  EXPECT_FALSE(quick.within(0));

  // 300 MiB touched is over the bound, though the body ends normally.
  // Touched through a function the optimiser cannot see into: a Release build removed a plain
  // malloc, memset and free whose result it could predict.
  const BoundedRun large = runBounded([] {
    touchMemory(size_t{300} << 20);
    return 0;
  });
  EXPECT_TRUE(large.exited) << large.describe();
  // Slightly under the 300 MiB touched, which leaves room for the measurement to be inexact.
  EXPECT_GT(large.extraMiB, 290) << large.describe();
  EXPECT_FALSE(large.within()) << large.describe();

  // A body that never ends is stopped by its CPU limit and counts its CPU.
  const BoundedRun spinning = runBounded([] {
    // Volatile accesses count as side effects, so the compiler may not assume that the loop ends
    // and remove it.
    volatile unsigned long count = 0;
    while (true) count = count + 1;
    return 0;
  });
  EXPECT_FALSE(spinning.exited) << spinning.describe();
  EXPECT_GT(spinning.cpuSeconds, 1.0) << spinning.describe();
}

TEST(TestEnvironment, PointsHomeAndXdgFoldersIntoATemporaryTree_AndRestoresThem) {
  // Taken before the environment is replaced, for the comparison after the block.
  const std::string home = environment("HOME");
  const std::string resources = environment("ARDENTWICK_RESOURCES");
  fs::path root;
  {
    TestEnvironment env;
    root = env.root();
    const struct {
      const char* name;
      fs::path expected;
    } cases[] = {{"HOME", env.home()},
                 {"XDG_CONFIG_HOME", env.configHome()},
                 {"XDG_DATA_HOME", env.dataHome()},
                 {"XDG_CACHE_HOME", env.cacheHome()},
                 {"ARDENTWICK_RESOURCES", env.resources()}};
    for (const auto& c : cases) {
      EXPECT_EQ(environment(c.name), c.expected.string()) << c.name;
      EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
    }
  }
  EXPECT_EQ(environment("HOME"), home);
  EXPECT_EQ(environment("ARDENTWICK_RESOURCES"), resources);
  EXPECT_FALSE(fs::exists(root));
}

TEST(TestEnvironment, PinnedTimeZone_ChangesLocalTimeAndIsRestored) {
  const std::string before = environment("TZ");
  const time_t instant = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  {
    PinnedTimeZoneAndLocale pin("JST-9", "C.UTF-8");
    std::tm local{};
    ::localtime_r(&instant, &local);
    // POSIX zone strings count west of Greenwich as positive, so "JST-9" is nine hours ahead of
    // UTC: 22:13 becomes 07:13 on the next day.
    EXPECT_EQ(local.tm_hour, 7);
    EXPECT_EQ(environment("LC_ALL"), "C.UTF-8");
  }
  EXPECT_EQ(environment("TZ"), before);
  {
    PinnedTimeZoneAndLocale pin;
    std::tm local{};
    ::localtime_r(&instant, &local);
    // With no arguments the pinned zone has the same hour as UTC, whatever zone the machine is set
    // to.
    EXPECT_EQ(local.tm_hour, 22);
  }
}

}  // namespace
}  // namespace ardentwick::testing
