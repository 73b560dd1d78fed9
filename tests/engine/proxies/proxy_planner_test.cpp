/*
 * Checks what `ProxyPlanner` decides from a card's plan, how it pairs clips with proxy names, and
 * what it counts as missing. The tests of `decide`, of mirrored paths and of recorded cards work
 * on paths alone, while the tests of `clips` and `missing` need real files in a temporary tree.
 * The expected names follow one rule: no two clips of a folder may end up with the same proxy,
 * even on a drive that ignores letter case.
 */
#include "engine/proxies/proxy_planner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/offload/offload_history.h"
#include "engine/platform/error.h"
#include "engine/proxies/proxy_maker.h"
#include "tests/support/recorded_cards.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Mirror = ProxyJob::Mirror;

// These roots needn't exist, since the tests that use them compare paths and never look at a
// drive.
const fs::path kMain = "/nonexistent-ardentwick/A/Proj";
const fs::path kBackup1 = "/nonexistent-ardentwick/B/Proj";
const fs::path kBackup2 = "/nonexistent-ardentwick/C/Proj";
constexpr const char* kCardPath = "01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card02";
// Differs from `kCardPath` in one folder, 02_Proxies in place of 01_Captured, so a proxy is found
// from the place of its card.
constexpr const char* kProxyPath = "01_Footage/02_Proxies/Day01_2024-05-01/A-Cam/Card02";

// Destinations follow the order of `roots`. `decide` is given a list of roots as well and matches
// the two by position, which the cases with a moved or shortened list rely on.
CardPlan planOn(const std::vector<fs::path>& roots, MediaKind kind = MediaKind::video) {
  std::vector<fs::path> destinations;
  for (const fs::path& root : roots) destinations.push_back(root / kCardPath);
  return CardPlan(Layout::DayFolder{1, "2024-05-01"}, "A-Cam", "Card02", destinations, kind);
}

TEST(ProxyPlannerDecide, SkipsOtherHalvesAndFamiliesWithoutProxies) {
  const std::vector<fs::path> roots = {kMain, kBackup1};
  for (CardType type : CardTypes::kAllCases) {
    SCOPED_TRACE(CardTypes::toRaw(type));
    for (MediaKind kind : {MediaKind::audio, MediaKind::photo}) {
      for (BackupScope scope : {BackupScope::wholeProject, BackupScope::capturedOnly}) {
        // For audio and photo the answer is the same with every card type and both scopes, so the
        // kind outweighs the other inputs.
        EXPECT_EQ(ProxyPlanner::decide(planOn(roots, kind), kind, type, roots, kMain, scope),
                  ProxyDecision::skip());
      }
    }
    ProxyDecision video = ProxyPlanner::decide(planOn(roots), MediaKind::video, type, roots, kMain,
                                               BackupScope::wholeProject);
    // The expected side asks `supportsProxies`, so a new card type is covered without changing the
    // test.
    if (CardTypes::supportsProxies(type)) {
      ASSERT_EQ(video.kind(), ProxyDecision::Kind::make);
      EXPECT_EQ(video.job()->cardType(), type);
    } else {
      EXPECT_EQ(video, ProxyDecision::makeInResolve());
      EXPECT_FALSE(video.job());
    }
  }
  // With no roots at all there is no main copy either, and still the answer is `makeInResolve`:
  // the card type is judged before the main copy is looked for.
  EXPECT_EQ(ProxyPlanner::decide(planOn(roots), MediaKind::video, CardType::red, {}, kMain,
                                 BackupScope::wholeProject),
            ProxyDecision::makeInResolve());
}

TEST(ProxyPlannerDecide, FindsTheMainCopyAndTheMirrors) {
  const auto mirrorOf = [](const fs::path& root) { return Mirror(root, root / kProxyPath); };
  struct Case {
    const char* name;
    // Passed to `decide` as they stand; they can differ from `planned` in spelling or number.
    std::vector<fs::path> roots;
    std::vector<fs::path> planned;  // the roots the plan's destinations lie on
    fs::path mainRoot;
    BackupScope scope;
    ProxyDecision expected;
  };
  // The main root is matched by its path, ignoring a trailing slash or a dot segment but not
  // letter case. Its position then picks the destination, so with the main root second and just
  // one destination planned there is no main copy. The other roots become mirrors in their order,
  // and a repeated main root isn't one of them. With `capturedOnly` the list of mirrors stays
  // empty.
  const Case cases[] = {
      {"three drives, whole project",
       {kMain, kBackup1, kBackup2},
       {kMain, kBackup1, kBackup2},
       kMain,
       BackupScope::wholeProject,
       ProxyDecision::make(ProxyJob(kMain / kCardPath, kMain / kProxyPath, kMain,
                                    {mirrorOf(kBackup1), mirrorOf(kBackup2)}, CardType::sony))},
      {"three drives, captured media only",
       {kMain, kBackup1, kBackup2},
       {kMain, kBackup1, kBackup2},
       kMain,
       BackupScope::capturedOnly,
       ProxyDecision::make(
           ProxyJob(kMain / kCardPath, kMain / kProxyPath, kMain, {}, CardType::sony))},
      {"main listed second",
       {kBackup1, kMain},
       {kBackup1, kMain},
       kMain,
       BackupScope::wholeProject,
       ProxyDecision::make(ProxyJob(kMain / kCardPath, kMain / kProxyPath, kMain,
                                    {mirrorOf(kBackup1)}, CardType::sony))},
      {"trailing slash on the main root",
       {kMain, kBackup1},
       {kMain, kBackup1},
       kMain.string() + "/",
       BackupScope::wholeProject,
       ProxyDecision::make(ProxyJob(kMain / kCardPath, kMain / kProxyPath, kMain,
                                    {mirrorOf(kBackup1)}, CardType::sony))},
      {"dot segment on the main root",
       {kMain, kBackup1},
       {kMain, kBackup1},
       kMain.string() + "/./",
       BackupScope::wholeProject,
       ProxyDecision::make(ProxyJob(kMain / kCardPath, kMain / kProxyPath, kMain,
                                    {mirrorOf(kBackup1)}, CardType::sony))},
      {"main root listed twice",
       {kMain, kBackup1, kMain.string() + "/"},
       {kMain, kBackup1, kMain},
       kMain,
       BackupScope::wholeProject,
       ProxyDecision::make(ProxyJob(kMain / kCardPath, kMain / kProxyPath, kMain,
                                    {mirrorOf(kBackup1)}, CardType::sony))},
      {"main root in other letter case",
       {kMain, kBackup1},
       {kMain, kBackup1},
       "/nonexistent-ardentwick/a/proj",
       BackupScope::wholeProject,
       ProxyDecision::noMainCopy()},
      {"main drive not planned",
       {kBackup1, kBackup2},
       {kBackup1, kBackup2},
       kMain,
       BackupScope::wholeProject,
       ProxyDecision::noMainCopy()},
      {"fewer destinations than the main root's place",
       {kBackup1, kMain},
       {kBackup1},
       kMain,
       BackupScope::wholeProject,
       ProxyDecision::noMainCopy()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProxyPlanner::decide(planOn(c.planned), MediaKind::video, CardType::sony, c.roots,
                                   c.mainRoot, c.scope),
              c.expected);
  }
}

TEST(ProxyPlannerDecide, MirrorsNameTheRootAsGiven) {
  // The matching root is the job's main root, not the spelling of the argument.
  const std::vector<fs::path> roots = {kMain.string() + "/", kBackup1.string() + "/./"};
  ProxyDecision decision =
      ProxyPlanner::decide(planOn({kMain, kBackup1}), MediaKind::video, CardType::unknown, roots,
                           kMain, BackupScope::wholeProject);
  ASSERT_TRUE(decision.job());
  EXPECT_EQ(decision.job()->mainRoot(), roots[0]);
  ASSERT_EQ(decision.job()->mirrors().size(), 1u);
  EXPECT_EQ(decision.job()->mirrors()[0].projectRoot, roots[1]);
}

// Only puts paths together. The card folder has to be made by the test, and can be left out to try
// a missing card.
ProxyJob jobFor(const TempTree& tree, std::vector<Mirror> mirrors = {},
                CardType type = CardType::sony) {
  return ProxyJob(tree.at("main") / kCardPath, tree.at("main") / kProxyPath, tree.at("main"),
                  std::move(mirrors), type);
}

// Gives the names relative to `folder`, in the order of the clips, so they can be compared as
// plain text.
std::vector<std::string> proxiesBelow(const std::vector<ProxyClip>& clips, const fs::path& folder) {
  std::vector<std::string> names;
  for (const ProxyClip& clip : clips)
    names.push_back(clip.proxy.lexically_relative(folder).string());
  return names;
}

// Four files give two pairs. The XML isn't a clip, and C0001S03.MP4 is left out because on a Sony
// card the clips come from the CLIP folder and not from SUB.
TEST(ProxyPlannerClips, PairsEveryCandidateWithItsProxy) {
  TempTree tree;
  const fs::path card = tree.at("main") / kCardPath;
  tree.writeFile(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", "clip");
  tree.writeFile(card / "PRIVATE/M4ROOT/CLIP/C0002.MP4", "clip");
  tree.writeFile(card / "PRIVATE/M4ROOT/CLIP/C0001M01.XML", "xml");
  tree.writeFile(card / "PRIVATE/M4ROOT/SUB/C0001S03.MP4", "clip");
  const ProxyJob job = jobFor(tree);
  const fs::path proxies = tree.at("main") / kProxyPath;
  EXPECT_EQ(
      ProxyPlanner::clips(job),
      (std::vector<ProxyClip>{
          {card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", proxies / "PRIVATE/M4ROOT/CLIP/C0001.mov"},
          {card / "PRIVATE/M4ROOT/CLIP/C0002.MP4", proxies / "PRIVATE/M4ROOT/CLIP/C0002.mov"}}));
}

TEST(ProxyPlannerClips, EmptyCardHasNoClipsAndAMissingOneThrows) {
  TempTree tree;
  tree.makeFolder(tree.at("main") / kCardPath / "PRIVATE");
  EXPECT_TRUE(ProxyPlanner::clips(jobFor(tree)).empty());
  fs::remove_all(tree.at("main"));
  // An empty card and a missing one must not look alike: the first gives an empty list, the second
  // throws, so a pulled drive isn't taken for a card without clips.
  EXPECT_THROW(ProxyPlanner::clips(jobFor(tree)), PosixError);
}

// Names that differ only in extension, letter case or composition would share one proxy.
TEST(ProxyPlannerClips, EveryClipOfAFolderGetsItsOwnProxyName) {
  TempTree tree;
  const fs::path card = tree.at("main") / kCardPath;
  // C0001 has no extension and is no clip, so 13 files give 12 clips. The two spellings of Café
  // use a single accented letter and a letter with a combining accent, which are different bytes.
  // The file system has to keep these and the pairs in other letter case apart.
  for (const char* name :
       {"A.MOV", "A.MP4", "a.mov", "A.MP4.mov", "C0001", "C0001.mov", "sub/A.MOV", "sub/A.mxf",
        "X.mov", "X.mp4", "x.MP4", "Caf\u00E9.mov", "Cafe\u0301.MP4"}) {
    tree.writeFile(card / name, "clip");
  }
  const std::vector<ProxyClip> clips = ProxyPlanner::clips(jobFor(tree));
  std::vector<std::string> sources;
  for (const ProxyClip& clip : clips)
    sources.push_back(clip.source.lexically_relative(card).string());
  // Sorted by bytes: capitals come before small letters, and the combining spelling, with a plain
  // e, comes before the accented letter. This order settles which clip gets the plain name.
  EXPECT_EQ(sources, (std::vector<std::string>{"A.MOV", "A.MP4", "A.MP4.mov", "C0001.mov",
                                               "Cafe\u0301.MP4", "Caf\u00E9.mov", "X.mov", "X.mp4",
                                               "a.mov", "sub/A.MOV", "sub/A.mxf", "x.MP4"}));
  // A.MOV takes A.mov, so A.MP4 keeps its extension and becomes A.MP4.mov. That in turn pushes the
  // clip A.MP4.mov on to A.MP4.mov.mov. For x.MP4, x.mov clashes with X.mov and x.MP4.mov with
  // X.mp4.mov when letter case is ignored, which leaves "x.MP4 (2).mov". The clips in sub start
  // afresh, as names need to differ only within a folder.
  EXPECT_EQ(proxiesBelow(clips, tree.at("main") / kProxyPath),
            (std::vector<std::string>{"A.mov", "A.MP4.mov", "A.MP4.mov.mov", "C0001.mov",
                                      "Cafe\u0301.mov", "Caf\u00E9.mov.mov", "X.mov", "X.mp4.mov",
                                      "a.mov.mov", "sub/A.mov", "sub/A.mxf.mov", "x.MP4 (2).mov"}));
  // The same card always gets the same names.
  EXPECT_EQ(ProxyPlanner::clips(jobFor(tree)), clips);
}

TEST(ProxyPlannerMissing, CountsMissingProxiesOnMainAndConnectedMirrors) {
  TempTree tree;
  const fs::path card = tree.at("main") / kCardPath;
  for (const char* name : {"A.MOV", "A.MP4", "a.mov", "A.MP4.mov", "C0001", "C0001.mov"}) {
    tree.writeFile(card / name, "clip");
  }
  // Made on the main drive: only the proxy of A.MOV, whose name A.MP4 would once have shared.
  tree.writeFile(tree.at("main") / kProxyPath / "A.mov", "proxy");
  tree.makeFolder("complete");
  // An existing root without proxies stands for a connected drive, unlike "unplugged", which is
  // never made.
  tree.makeFolder("empty");
  // The five names that the clips above are given; C0001 has no extension and needs none.
  for (const char* name : {"A.mov", "A.MP4.mov", "a.mov.mov", "A.MP4.mov.mov", "C0001.mov"}) {
    tree.writeFile(tree.at("complete") / kProxyPath / name, "proxy");
  }
  const Mirror complete(tree.at("complete"), tree.at("complete") / kProxyPath);
  const Mirror empty(tree.at("empty"), tree.at("empty") / kProxyPath);
  const Mirror unplugged(tree.at("unplugged"), tree.at("unplugged") / kProxyPath);

  struct Case {
    const char* name;
    std::vector<Mirror> mirrors;
    // In order: the clips, the proxies missing on the main drive, and those missing on the mirrors
    // added up.
    ProxyPlanner::Missing expected;
  };
  // Five clips with one proxy on the main drive leave 4 missing there. The empty mirror lacks all
  // 5; the unplugged one isn't counted, since nothing can be said about its files. In the last
  // case the empty mirror is listed twice and counts twice: 5 + 0 + 0 + 5 = 10.
  const Case cases[] = {
      {"no mirrors", {}, {5, 4, 0}},
      {"a complete mirror", {complete}, {5, 4, 0}},
      {"an empty mirror", {empty}, {5, 4, 5}},
      {"an unplugged mirror", {unplugged}, {5, 4, 0}},
      {"two empty mirrors", {empty, unplugged, complete, empty}, {5, 4, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyPlanner::Missing counted = ProxyPlanner::missing(jobFor(tree, c.mirrors));
    EXPECT_EQ(counted, c.expected);
    // False even with a complete mirror, as the main drive still lacks four proxies.
    EXPECT_FALSE(counted.isComplete());
  }

  for (const char* name : {"A.MP4.mov", "a.mov.mov", "A.MP4.mov.mov", "C0001.mov"}) {
    tree.writeFile(tree.at("main") / kProxyPath / name, "proxy");
  }
  // The unplugged mirror adds nothing to the count, so it doesn't keep the card from being
  // complete.
  ProxyPlanner::Missing done = ProxyPlanner::missing(jobFor(tree, {complete, unplugged}));
  EXPECT_EQ(done, (ProxyPlanner::Missing{5, 0, 0}));
  EXPECT_TRUE(done.isComplete());
}

TEST(ProxyPlannerMissing, CardWithoutClipsIsCompleteAndAMissingCardThrows) {
  TempTree tree;
  tree.makeFolder("backup");
  tree.writeFile(tree.at("main") / kCardPath / "notes.txt", "x");
  const Mirror backup(tree.at("backup"), tree.at("backup") / kProxyPath);
  // The backup is connected and has no proxy folder, but without clips there is nothing it could
  // lack.
  ProxyPlanner::Missing none = ProxyPlanner::missing(jobFor(tree, {backup}));
  EXPECT_EQ(none, (ProxyPlanner::Missing{0, 0, 0}));
  EXPECT_TRUE(none.isComplete());
  // A family without proxies has no clips even with clip files.
  tree.writeFile(tree.at("main") / kCardPath / "A.mov", "clip");
  // A.mov would count as a clip on other cards. Here the card type decides, so the count stays at
  // zero.
  EXPECT_EQ(ProxyPlanner::missing(jobFor(tree, {backup}, CardType::red)),
            (ProxyPlanner::Missing{0, 0, 0}));
  fs::remove_all(tree.at("main"));
  EXPECT_THROW(ProxyPlanner::missing(jobFor(tree, {backup})), PosixError);
}

TEST(ProxyPlannerMissing, MirroredProxyKeepsThePathBelowTheProxyFolder) {
  const ProxyJob job(kMain / kCardPath, kMain / kProxyPath, kMain, {}, CardType::sony);
  const Mirror mirror(kBackup1, kBackup1 / kProxyPath);
  struct Case {
    fs::path source;
    fs::path expected;
  };
  // The second clip lies outside the card, so its proxy falls back to the bare file name. The
  // mirror then has it directly below its proxy folder.
  const Case cases[] = {
      {kMain / kCardPath / "PRIVATE/M4ROOT/CLIP/C0001.MP4",
       kBackup1 / kProxyPath / "PRIVATE/M4ROOT/CLIP/C0001.mov"},
      {"/elsewhere/Card01/C0002.MP4", kBackup1 / kProxyPath / "C0002.mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    // The proxy path comes from the same function on the main drive's folders, so the test covers
    // the step from there to the mirror.
    const ProxyClip clip{c.source,
                         ProxyMaker::proxyURL(c.source, job.cardRoot(), job.proxyCardRoot())};
    EXPECT_EQ(ProxyPlanner::mirroredProxy(clip, job, mirror), c.expected);
  }
}

// --- Cards of earlier sessions ------------------------------------------------------------------

// The proxy folder and the job of a recorded card: every kind's proxies go below the footage's
// proxies folder; recorded names that would leave the project give neither; the job mirrors to
// every other root only when the whole project is backed up.
TEST(ProxyPlannerEarlierCard, FolderAndJobFollowTheRecordedNamesAndTheScope) {
  constexpr const char* kDay = "Day01_2024-05-01";
  const fs::path root = "/media/crew/Drive/Shoot";
  // Audio and photo cards get a path below 01_Footage as well: the folder depends on the recorded
  // day, camera and card, not on the kind.
  for (MediaKind kind : {MediaKind::video, MediaKind::audio, MediaKind::photo}) {
    SCOPED_TRACE(MediaKinds::toRaw(kind));
    EXPECT_EQ(
        ProxyPlanner::proxyFolder(testing::offloadedCard(kind, kDay, "A-Cam", "Card03"), root),
        fs::path("/media/crew/Drive/Shoot/01_Footage/02_Proxies/Day01_2024-05-01/A-Cam/"
                 "Card03"));
  }

  // Both calls must give nothing for these names. A path built from them could lead out of the
  // project folder.
  for (const testing::RecordedPlace& c : testing::unsafeRecordedPlaces(kDay)) {
    SCOPED_TRACE(c.day + "|" + c.camera + "|" + c.card);
    const OffloadedCard offloaded =
        testing::offloadedCard(MediaKind::video, c.day, c.camera, c.card);
    EXPECT_EQ(ProxyPlanner::proxyFolder(offloaded, root), std::nullopt);
    EXPECT_EQ(ProxyPlanner::job(offloaded, CardType::sony, {root}, root, BackupScope::wholeProject),
              std::nullopt);
  }

  const fs::path main = "/media/crew/Main/Shoot";
  const fs::path backup = "/media/crew/Backup/Shoot";
  const fs::path otherCase = "/media/crew/main/shoot";
  const std::string proxies = "01_Footage/02_Proxies/Day01_2024-05-01/B-Cam/Card02";
  const OffloadedCard offloaded = testing::offloadedCard(MediaKind::video, kDay, "B-Cam", "Card02");
  struct Case {
    const char* name;
    std::vector<fs::path> roots;
    BackupScope scope;
    std::vector<Mirror> mirrors;
  };
  // Here the main root is a separate argument that needn't be in the list: the last case still
  // gives a job, where `decide` would report no main copy. A root equal to the main one apart from
  // a dot segment is left out of the mirrors, while one in other letter case stays in as a drive
  // of its own.
  const Case cases[] = {
      {"whole project",
       {main, backup},
       BackupScope::wholeProject,
       {Mirror(backup, backup / proxies)}},
      {"captured media only", {main, backup}, BackupScope::capturedOnly, {}},
      {"main root listed twice",
       {main, backup, main.string() + "/./"},
       BackupScope::wholeProject,
       {Mirror(backup, backup / proxies)}},
      {"a root in other letter case is another drive",
       {main, otherCase},
       BackupScope::wholeProject,
       {Mirror(otherCase, otherCase / proxies)}},
      {"main root not among the roots",
       {backup},
       BackupScope::wholeProject,
       {Mirror(backup, backup / proxies)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card root is rebuilt from the recorded names below `main`, whatever the order or content
    // of the list of roots.
    EXPECT_EQ(ProxyPlanner::job(offloaded, CardType::canon, c.roots, main, c.scope),
              ProxyJob(main / "01_Footage/01_Captured/Day01_2024-05-01/B-Cam/Card02",
                       main / proxies, main, c.mirrors, CardType::canon));
  }
}

}  // namespace
}  // namespace ardentwick
