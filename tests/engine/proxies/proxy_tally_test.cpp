/*
 * Checks how ProxyTally turns a card's clip outcomes, progress and mirror events into one
 * ProxyState, and how ProxyText words that state for the user. Tallies are plain values here: the
 * tests build one, copy it, and push the copy further to reach the next situation. The last test
 * covers ProxyAction::canMake, which decides from a state whether proxies can be made.
 */
#include "engine/proxies/proxy_tally.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace ardentwick {
namespace {

using Outcome = ProxyTally::ClipOutcome;

// Builds a tally with the given outcomes already reported, in the order made, unsupported, failed.
// When the three add up to less than clipCount, the rest are still to be done: tally(4, 1, 0, 0)
// has three clips left. Failed clips get distinct paths, from CLIP/C0.MP4 up.
ProxyTally tally(std::int64_t clipCount, std::int64_t made, std::int64_t unsupported,
                 std::int64_t failed) {
  ProxyTally result(clipCount);
  for (std::int64_t i = 0; i < made; ++i) result.clipFinished(Outcome::made());
  for (std::int64_t i = 0; i < unsupported; ++i) result.clipFinished(Outcome::unsupported());
  for (std::int64_t i = 0; i < failed; ++i) {
    result.clipFinished(Outcome::failed("CLIP/C" + std::to_string(i) + ".MP4", "broken"));
  }
  return result;
}

TEST(ProxyTally, StartsEmptyAndCountsEachOutcome) {
  ProxyTally fresh;
  EXPECT_EQ(fresh.clipCount, 0);
  EXPECT_EQ(fresh.current, 0.0);
  EXPECT_FALSE(fresh.failure.has_value());
  EXPECT_FALSE(fresh.mirrorError.has_value());
  EXPECT_TRUE(fresh.failures.empty());
  EXPECT_EQ(fresh, ProxyTally(0));

  ProxyTally counted(5);
  counted.clipProgress(0.4);
  counted.clipFinished(Outcome::failed("A/B/c.mov", "Couldn't write the proxy"));
  // Finishing a clip clears its partial progress, even when it failed; otherwise the 0.4 would be
  // counted on top of the finished clip.
  EXPECT_EQ(counted.current, 0.0);
  counted.clipFinished(Outcome::made());
  counted.clipFinished(Outcome::unsupported());
  counted.clipFinished(Outcome::failed("d.mov", "No space left on device"));
  EXPECT_EQ(counted.made, 1);
  EXPECT_EQ(counted.unsupported, 1);
  EXPECT_EQ(counted.failed, 2);
  // Failed and unsupported clips count as finished too: 1 made + 1 unsupported + 2 failed = 4 of
  // the 5.
  EXPECT_EQ(counted.finished(), 4);
  std::vector<ProxyTally::ClipFailure> expected = {{"A/B/c.mov", "Couldn't write the proxy"},
                                                   {"d.mov", "No space left on device"}};
  EXPECT_EQ(counted.failures, expected);
}

TEST(ProxyTally, ProgressIsClampedAndMirrorErrorsLastCallWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Pairs of input and stored value. NaN needs its own row because it compares false with both
  // bounds, so a clamp made of plain comparisons could let it through; it is stored as 0.
  const std::pair<double, double> cases[] = {{-0.2, 0.0}, {0.0, 0.0}, {0.25, 0.25},
                                             {1.0, 1.0},  {1.7, 1.0}, {nan, 0.0}};
  for (auto [in, stored] : cases) {
    ProxyTally progress(1);
    progress.clipProgress(in);
    EXPECT_EQ(progress.current, stored) << in;
  }

  ProxyTally mirrored(1);
  mirrored.beginMirror();
  EXPECT_TRUE(mirrored.isMirroring);
  mirrored.endMirror("Proxies didn't copy to the backup");
  EXPECT_FALSE(mirrored.isMirroring);
  EXPECT_EQ(mirrored.mirrorError, "Proxies didn't copy to the backup");
  // Ending without an error clears the one from the earlier call, so a mirror that succeeds on a
  // second go leaves no old message behind.
  mirrored.endMirror(std::nullopt);
  EXPECT_FALSE(mirrored.mirrorError.has_value());
}

TEST(ProxyTally, StateAndSummary) {
  struct Case {
    const char* name;
    ProxyTally tally;
    ProxyState state;
    const char* summary;
  };
  // One clip finished and the second half done: (1 + 0.5) / 4 = 0.375. The summary names the clip
  // being worked on, finished + 1, hence "2 of 4".
  ProxyTally inProgress = tally(4, 1, 0, 0);
  inProgress.clipProgress(0.5);
  // All four clips are finished and three of them failed, yet while the copy runs the state is
  // making(1.0); the failures show only once it is over.
  ProxyTally mirroring = tally(4, 1, 0, 3);
  mirroring.beginMirror();
  // Each copy adds one event to the one before, so failedCard is mirroring, stopped and failed at
  // once, with three failed clips as well. That is what lets the table show which of them wins.
  ProxyTally stoppedWhileMirroring = mirroring;
  stoppedWhileMirroring.stop();
  ProxyTally failedCard = stoppedWhileMirroring;
  failedCard.fail("Drive disconnected");
  // No clip failed here, so the mirror error is what surfaces; with failed clips, as in the next
  // tally, their count is shown instead.
  ProxyTally mirrorFailed = tally(2, 2, 0, 0);
  mirrorFailed.endMirror("Proxies didn't copy to the backup");
  ProxyTally clipsAndMirrorFailed = tally(4, 1, 0, 3);
  clipsAndMirrorFailed.endMirror("Proxies didn't copy to the backup");
  // The numbering stops at the clip count: two finished clips plus the current one give "3 of 3",
  // and 2.9 / 3 stays below 1.
  ProxyTally lastClip = tally(3, 2, 0, 0);
  lastClip.clipProgress(0.9);

  // Unsupported clips decide the state only when nothing was made: three of three give
  // unsupported, but one made and two unsupported give done. A single failed clip is enough for
  // failed, even beside a made one. An empty card is done at once, with a summary of its own.
  const Case cases[] = {
      {"no clips", ProxyTally(0), ProxyState::done(), "No clips to make proxies of"},
      {"half way", inProgress, ProxyState::making(0.375), "Making proxies, 2 of 4"},
      {"last clip", lastClip, ProxyState::making((2 + 0.9) / 3), "Making proxies, 3 of 3"},
      {"all made", tally(4, 4, 0, 0), ProxyState::done(), "4 proxies made"},
      {"one made", tally(1, 1, 0, 0), ProxyState::done(), "1 proxy made"},
      {"all need Resolve", tally(3, 0, 3, 0), ProxyState::unsupported(), "Make proxies in Resolve"},
      {"one made, two need Resolve", tally(3, 1, 2, 0), ProxyState::done(),
       "1 proxy made, 2 clips need Resolve"},
      {"two made, one needs Resolve", tally(3, 2, 1, 0), ProxyState::done(),
       "2 proxies made, 1 clip needs Resolve"},
      {"one failed", tally(2, 1, 0, 1), ProxyState::failed("1 proxy couldn't be made"),
       "1 proxy couldn't be made"},
      {"three failed", tally(3, 0, 0, 3), ProxyState::failed("3 proxies couldn't be made"),
       "3 proxies couldn't be made"},
      {"clip failures win over the mirror error", clipsAndMirrorFailed,
       ProxyState::failed("3 proxies couldn't be made"), "3 proxies couldn't be made"},
      {"mirror failed", mirrorFailed, ProxyState::failed("Proxies didn't copy to the backup"),
       "Proxies didn't copy to the backup"},
      {"mirroring", mirroring, ProxyState::making(1.0), "Copying proxies to the backup"},
      {"stopped wins over mirroring", stoppedWhileMirroring, ProxyState::failed("Proxies stopped"),
       "Proxies stopped"},
      {"failure wins over everything", failedCard, ProxyState::failed("Drive disconnected"),
       "Drive disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.tally.state(), c.state);
    EXPECT_EQ(ProxyText::summary(c.tally.state(), c.tally), c.summary);
  }
}

TEST(ProxyText, SummaryWithoutTallyAndCounts) {
  // With no tally there are no numbers to quote, so the summary falls back to general wording for
  // each state, while a failed state still gives its own text.
  EXPECT_EQ(ProxyText::summary(ProxyState::making(0.2), std::nullopt), "Making proxies");
  EXPECT_EQ(ProxyText::summary(ProxyState::done(), std::nullopt), "Proxies made");
  EXPECT_EQ(ProxyText::summary(ProxyState::waiting(), std::nullopt), "Waiting to make proxies");
  EXPECT_EQ(ProxyText::summary(ProxyState::unsupported(), std::nullopt), "Make proxies in Resolve");
  EXPECT_EQ(ProxyText::summary(ProxyState::failed(ProxyText::noMainCopy), std::nullopt),
            "No copy on the main drive");

  // The noun follows the total, not the finished count: 0 of 1 is "clip", 0 of 0 is "clips". In
  // the next line, 2 made and 1 unsupported give 3 of 12.
  EXPECT_EQ(ProxyText::count(ProxyTally(1)), "0 of 1 clip");
  EXPECT_EQ(ProxyText::count(tally(12, 2, 1, 0)), "3 of 12 clips");
  EXPECT_EQ(ProxyText::count(ProxyTally(0)), "0 of 0 clips");
}

TEST(ProxyAction, CanMakeAfterAFailureOrStopButNotWithoutAMainCopy) {
  struct Case {
    std::optional<ProxyState> state;
    bool supportsProxies;
    bool expected;
  };
  // Without proxy support the answer is no, whatever the state. With it, no state or a failed one
  // allows making, except when the failure is the missing main copy. That exception is told apart
  // by the failure's text alone, so a change of that wording has to reach canMake too.
  const Case cases[] = {
      {std::nullopt, false, false},
      {std::nullopt, true, true},
      {ProxyState::failed("Proxies stopped"), true, true},
      {ProxyState::failed("2 proxies couldn't be made"), true, true},
      {ProxyState::failed("Proxies stopped"), false, false},
      {ProxyState::failed("No copy on the main drive"), true, false},
      {ProxyState::making(0.5), true, false},
      {ProxyState::waiting(), true, false},
      {ProxyState::done(), true, false},
      {ProxyState::unsupported(), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyAction::canMake(c.state, c.supportsProxies), c.expected)
        << (c.state ? c.state->text() : "no state") << " " << c.supportsProxies;
  }
}

}  // namespace
}  // namespace ardentwick
