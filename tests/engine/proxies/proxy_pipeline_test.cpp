/*
 * Runs `ProxyPipeline` on project folders in a temporary tree and checks the tallies it reports
 * and the files it leaves on the main drive and the backups. `Drives` lays out the folders and
 * builds the job, while `ScriptedTranscoder` takes the place of the real transcoding, so that a
 * test can fail a clip, request a stop or take a drive away at a chosen clip. `run` gathers the
 * updates along with the final tally. The last test uses real ffmpeg clips and the pipeline's own
 * transcoder.
 */
#include "engine/proxies/proxy_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/copy/copy_engine.h"
#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "tests/engine/proxies/proxy_movie.h"
#include "tests/support/dropped_user.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Must match the day folder inside `kCaptured`: the card's path comes from that constant, the path
// of its proxies from this one.
constexpr const char* kDay = "Day01_2024-05-01";
constexpr const char* kCaptured = "01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01";

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as empty text.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A main drive and two backups, each a project root in a temporary tree, and the proxy job of
// one card on them.
struct Drives {
  // Members are initialised in the order they are declared, so `tree` has to come first, and
  // `main` before `card`, which lies below it.
  TempTree tree;
  fs::path main = tree.makeFolder("main/Proj");
  fs::path backup1 = tree.makeFolder("backup1/Proj");
  fs::path backup2 = tree.makeFolder("backup2/Proj");
  fs::path card = tree.makeFolder(main / kCaptured);

  // Gives the path without making the folder; several tests take a missing folder as the sign that
  // nothing was mirrored.
  static fs::path proxies(const fs::path& root) {
    return ProxyPlanner::proxyCardFolder(root, kDay, "A-Cam", "Card01");
  }

  // The mirrors keep the order of `mirrorRoots`, which matters to tests that put a failing backup
  // before a good one.
  ProxyJob job(const std::vector<fs::path>& mirrorRoots) const {
    std::vector<ProxyJob::Mirror> mirrors;
    for (const fs::path& root : mirrorRoots) mirrors.emplace_back(root, proxies(root));
    return ProxyJob(card, proxies(main), main, mirrors, CardType::unknown);
  }

  // The text includes the relative path, so clips at different places differ in content.
  fs::path clip(const std::string& relative) {
    return tree.writeFile(card / relative, "camera bytes of " + relative);
  }
};

// Plays a transcoder: every clip named in `scripts` runs its script; any other clip gets a
// proxy holding a line naming its clip.
class ScriptedTranscoder {
 public:
  using Script = std::function<void(const fs::path& destination,
                                    const ProxyMaker::Progress& progress, std::stop_token stop)>;

  // Folders play no part in the lookup: two clips of the same name in different folders would run
  // the same script.
  std::map<std::string, Script> scripts;  // by the clip's file name
  // Source and destination in the order of the calls. An entry is added before the script runs, so
  // a clip whose script throws is counted as well.
  std::vector<std::pair<fs::path, fs::path>> calls;

  static void writeProxy(const fs::path& source, const fs::path& destination) {
    fs::create_directories(destination.parent_path());
    writeText(destination, "proxy of " + source.filename().string());
  }

  // The returned function keeps a pointer to this object, so the transcoder must outlive the
  // pipeline that is given it.
  ProxyPipeline::Transcoder transcoder() {
    return [this](const fs::path& source, const fs::path& destination,
                  const ProxyMaker::Progress& progress, std::stop_token stop) {
      calls.emplace_back(source, destination);
      auto script = scripts.find(source.filename().string());
      if (script != scripts.end()) {
        script->second(destination, progress, stop);
      } else {
        writeProxy(source, destination);
      }
    };
  }
};

struct Outcome {
  ProxyTally result;
  std::vector<ProxyTally> updates;
};

// Besides collecting updates, it checks a rule for every run that goes through it: there is at
// least one update, and the last one equals the returned tally. A cancelled run throws instead of
// returning, so that test calls the pipeline directly.
Outcome run(const ProxyPipeline& pipeline, const ProxyJob& job, const ProxyStop* stop = nullptr,
            std::stop_token cancel = {}) {
  Outcome outcome;
  outcome.result = pipeline.run(
      job, stop, [&](const ProxyTally& tally) { outcome.updates.push_back(tally); }, cancel);
  EXPECT_FALSE(outcome.updates.empty());
  // The expectation above doesn't end the function, and back() on an empty vector is undefined.
  if (!outcome.updates.empty()) {
    EXPECT_EQ(outcome.updates.back(), outcome.result);
  }
  return outcome;
}

// Half scale and ProRes are just fixed choices here, since the scripted transcoder doesn't look at
// either. A test passes its own engine to inject read errors or to hook into the copy.
ProxyPipeline scripted(ScriptedTranscoder& transcoder, CopyEngine engine = CopyEngine()) {
  return ProxyPipeline(ProxyScale::half, ProxyCodec::proRes, std::move(engine),
                       transcoder.transcoder());
}

// Gives paths relative to `folder`. A missing folder gives an empty list, the same as a folder
// without files.
std::vector<std::string> filesBelow(const fs::path& folder) {
  if (!fs::exists(folder)) return {};
  std::vector<std::string> files;
  for (const std::string& item : testing::treeOf(folder)) {
    if (fs::is_regular_file(folder / item)) files.push_back(item);
  }
  return files;
}

// Compares the lists of names first, so the loop reads only files that both sides have. Two
// missing folders count as the same, so a test that needs files must check for them separately.
bool sameFiles(const fs::path& left, const fs::path& right) {
  std::vector<std::string> files = filesBelow(left);
  if (files != filesBelow(right)) return false;
  for (const std::string& file : files) {
    if (readText(left / file) != readText(right / file)) return false;
  }
  return true;
}

TEST(ProxyPipeline, MissingMainDriveOrCardFolder_EndsAtOnceDisconnected) {
  for (const char* missing : {"card", "main"}) {
    SCOPED_TRACE(missing);
    Drives drives;
    drives.clip("A001.MOV");
    // The card lies below the main root, so removing the main root takes the card with it; the
    // other case leaves the root in place and removes just the card.
    fs::remove_all(std::string(missing) == "card" ? drives.card : drives.main);
    ScriptedTranscoder transcoder;

    Outcome outcome = run(scripted(transcoder), drives.job({drives.backup1}));

    // The single update is also the final tally, and its clip count of 0 shows that the run ended
    // before counting the clip on the card.
    ASSERT_EQ(outcome.updates.size(), 1u);
    EXPECT_EQ(outcome.result.failure, "Drive disconnected");
    EXPECT_EQ(outcome.result.clipCount, 0);
    EXPECT_TRUE(transcoder.calls.empty());
  }
}

// Roots whose folders are there but that are not the project's drives now (a mount folder a
// drive left behind): a backup that is not is skipped, a main drive that stops being one
// between clips ends the card; nothing is made under either.
TEST(ProxyPipeline, RootsThatAreNotTheProjectsDrives_GetNothing) {
  {
    SCOPED_TRACE("backup");
    Drives drives;
    drives.clip("CLIP/A001.MOV");
    ScriptedTranscoder transcoder;
    ProxyPipeline pipeline = scripted(transcoder);
    // The check stands in for asking whether a root is still the project's drive. It refuses
    // backup1 although its folder exists.
    pipeline.checkRootsWith([&](const fs::path& root) { return root != drives.backup1; });

    Outcome outcome = run(pipeline, drives.job({drives.backup1, drives.backup2}));

    EXPECT_EQ(outcome.result.made, 1);
    EXPECT_EQ(outcome.result.mirrorError, "Proxies didn't copy to the backup");
    // The folder itself is there from the start, so the test looks for an empty tree and not for a
    // missing folder.
    EXPECT_EQ(testing::treeOf(drives.backup1), std::vector<std::string>{});
    EXPECT_TRUE(sameFiles(Drives::proxies(drives.main), Drives::proxies(drives.backup2)));
  }
  {
    SCOPED_TRACE("main");
    Drives drives;
    drives.clip("CLIP/A001.MOV");
    drives.clip("CLIP/A002.MOV");
    // Turned off during the first transcode: A001 still counts as made, and the check before A002
    // ends the card, hence one call.
    bool mainThere = true;
    ScriptedTranscoder transcoder;
    transcoder.scripts["A001.MOV"] = [&](const fs::path& destination, const ProxyMaker::Progress&,
                                         std::stop_token) {
      writeText(destination, "made");
      mainThere = false;
    };
    ProxyPipeline pipeline = scripted(transcoder);
    pipeline.checkRootsWith([&](const fs::path& root) { return root != drives.main || mainThere; });

    Outcome outcome = run(pipeline, drives.job({drives.backup1}));

    EXPECT_EQ(outcome.result.failure, "Drive disconnected");
    EXPECT_EQ(outcome.result.made, 1);
    EXPECT_EQ(transcoder.calls.size(), 1u);
    EXPECT_EQ(testing::treeOf(drives.backup1), std::vector<std::string>{});
  }
}

TEST(ProxyPipeline, UnlistableCard_CouldntReadTheCopiedCard) {
  Drives drives;
  drives.clip("A001.MOV");
  drives.clip("locked/B001.MOV");
  // Leaves access to the owner alone, so the user that the test drops to can't list this folder.
  fs::permissions(drives.card / "locked", fs::perms::owner_all);
  // The other user has to get through these two folders to the card, or the run would fail before
  // it comes to the locked one.
  for (const fs::path& folder : {drives.tree.path() / "main", drives.main}) {
    fs::permissions(folder, fs::perms::all);
  }
  ProxyJob job = drives.job({});

  // 0: the card failed with the listing text after one update; 1: anything else.
  const int outcome = testing::runAsDroppedUser([&] {
    ScriptedTranscoder transcoder;
    std::vector<ProxyTally> updates;
    ProxyTally tally = scripted(transcoder).run(job, nullptr, [&](const ProxyTally& update) {
      updates.push_back(update);
    });
    // The checks are folded into one number because that is what `runAsDroppedUser` hands back to
    // the test.
    bool expected = tally.failure == std::optional<std::string>("Couldn't read the copied card") &&
                    tally.clipCount == 0 && updates.size() == 1 && transcoder.calls.empty();
    return expected ? 0 : 1;
  });
  // Opened again ahead of the expectation, so that the folder is accessible whether the test
  // passes or not.
  fs::permissions(drives.card / "locked", fs::perms::all);
  EXPECT_EQ(outcome, 0);
}

TEST(ProxyPipeline, CardWithoutClips_OneUpdateNoTranscodeNoMirror) {
  Drives drives;
  drives.tree.writeFile(drives.card / "CLIP/readme.txt", "not a clip");
  ScriptedTranscoder transcoder;

  Outcome outcome = run(scripted(transcoder), drives.job({drives.backup1}));

  ASSERT_EQ(outcome.updates.size(), 1u);
  // Equal to a fresh tally for zero clips, so there is no failure and no mirror error either.
  EXPECT_EQ(outcome.result, ProxyTally(0));
  EXPECT_TRUE(transcoder.calls.empty());
  EXPECT_FALSE(fs::exists(Drives::proxies(drives.backup1)));
}

TEST(ProxyPipeline, EveryProxyThere_NoTranscodeAllMadeAndMirrored) {
  Drives drives;
  drives.clip("CLIP/A001.MOV");
  drives.clip("CLIP/A002.MOV");
  fs::path proxies = Drives::proxies(drives.main);
  // The proxy of A001.MOV is named A001.mov. The pipeline goes by that name, as this text is no
  // real movie and is still accepted.
  drives.tree.writeFile(proxies / "CLIP/A001.mov", "made earlier 1");
  drives.tree.writeFile(proxies / "CLIP/A002.mov", "made earlier 2");
  ScriptedTranscoder transcoder;

  Outcome outcome = run(scripted(transcoder), drives.job({drives.backup1}));

  EXPECT_TRUE(transcoder.calls.empty());
  // Proxies found on the drive count as made, just like new ones, which is also why mirroring goes
  // ahead without a single transcode.
  EXPECT_EQ(outcome.result.made, 2);
  EXPECT_EQ(outcome.result.clipCount, 2);
  EXPECT_FALSE(outcome.result.mirrorError.has_value());
  EXPECT_EQ(outcome.result.state(), ProxyState::done());
  EXPECT_TRUE(sameFiles(proxies, Drives::proxies(drives.backup1)));
  // clip count, two clips, mirroring begins, mirroring ends
  ASSERT_EQ(outcome.updates.size(), 5u);
  EXPECT_TRUE(outcome.updates[3].isMirroring);
  EXPECT_FALSE(outcome.updates[4].isMirroring);
}

// Of the four clips c and f fail, d has no video and e is made, which gives 2 failed, 1
// unsupported and 1 made. No outcome keeps the next clip from being tried.
TEST(ProxyPipeline, ClipOutcomes_AreCountedAndTheRunGoesOn) {
  Drives drives;
  drives.clip("A/B/c.MOV");
  drives.clip("d.MOV");
  drives.clip("e.MOV");
  drives.clip("f.MOV");
  ScriptedTranscoder transcoder;
  transcoder.scripts["c.MOV"] = [](auto&&...) { throw ProxyError::couldntWriteProxy(); };
  transcoder.scripts["d.MOV"] = [](auto&&...) { throw ProxyError::noVideo("d.MOV"); };
  transcoder.scripts["f.MOV"] = [](auto&&...) { throw PosixError("open", "/x", ENOSPC); };

  Outcome outcome = run(scripted(transcoder), drives.job({drives.backup1}));

  ASSERT_EQ(transcoder.calls.size(), 4u);
  // The folders below the card are kept in the proxy path, and the extension becomes a lowercase
  // .mov.
  EXPECT_EQ(transcoder.calls[0].second, Drives::proxies(drives.main) / "A/B/c.mov");
  EXPECT_EQ(outcome.result.made, 1);
  EXPECT_EQ(outcome.result.unsupported, 1);
  EXPECT_EQ(outcome.result.failed, 2);
  // The unsupported d.MOV has no entry here and isn't part of the 2 in the state's text. For the
  // PosixError, the entry holds the system's text without the call or the path.
  std::vector<ProxyTally::ClipFailure> failures = {{"A/B/c.MOV", "Couldn't write the proxy"},
                                                   {"f.MOV", "No space left on device"}};
  EXPECT_EQ(outcome.result.failures, failures);
  EXPECT_EQ(outcome.result.state(), ProxyState::failed("2 proxies couldn't be made"));
  // The one proxy made is mirrored.
  EXPECT_EQ(filesBelow(Drives::proxies(drives.backup1)), std::vector<std::string>{"e.mov"});
}

TEST(ProxyPipeline, StopIsSeenAtTheNextClipBoundary) {
  struct Case {
    const char* stopDuring;  // the clip whose transcode requests the stop
    // Expected both as the number of finished clips and as the number of transcoder calls.
    std::int64_t counted;
    bool stopped;
    bool mirrored;
  };
  // A stop during the second clip leaves the third untouched and nothing mirrored; a stop
  // during the last clip comes too late to stop anything.
  const Case cases[] = {{"A002.MOV", 2, true, false}, {"A003.MOV", 3, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopDuring);
    Drives drives;
    for (const char* name : {"A001.MOV", "A002.MOV", "A003.MOV"}) drives.clip(name);
    ProxyStop stop;
    ScriptedTranscoder transcoder;
    transcoder.scripts[c.stopDuring] = [&](const fs::path& destination, auto&&...) {
      // Requested before the proxy is written, and the clip still counts: a stop doesn't break off
      // the transcode that is running.
      stop.request();
      ScriptedTranscoder::writeProxy(c.stopDuring, destination);
    };

    Outcome outcome = run(scripted(transcoder), drives.job({drives.backup1}), &stop);

    EXPECT_EQ(outcome.result.finished(), c.counted);
    EXPECT_EQ(outcome.result.stopped, c.stopped);
    EXPECT_EQ(static_cast<std::int64_t>(transcoder.calls.size()), c.counted);
    // With the stop during A002, two proxies exist on the main drive, yet the backup gets no
    // folder. With the stop during A003 no clip is left to skip, so the run isn't marked as
    // stopped and mirrors as usual.
    EXPECT_EQ(fs::exists(Drives::proxies(drives.backup1)), c.mirrored);
  }
}

TEST(ProxyPipeline, MainDriveGoneDuringATranscode_FailsTheCardAndStops) {
  Drives drives;
  for (const char* name : {"A001.MOV", "A002.MOV", "A003.MOV"}) drives.clip(name);
  ScriptedTranscoder transcoder;
  transcoder.scripts["A002.MOV"] = [&](auto&&...) {
    // Moves the whole drive folder away, so the root, the card and the proxies vanish together, as
    // when a drive is pulled.
    fs::rename(drives.tree.path() / "main", drives.tree.path() / "unplugged");
    throw ProxyError::failed("Input/output error");
  };

  Outcome outcome = run(scripted(transcoder), drives.job({drives.backup1}));

  EXPECT_EQ(outcome.result.failure, "Drive disconnected");
  // The error thrown by A002 must not be listed against that clip, because the missing drive is
  // the cause. A001 stays counted as made, and A003 is never started.
  EXPECT_TRUE(outcome.result.failures.empty());
  EXPECT_EQ(outcome.result.made, 1);
  EXPECT_EQ(transcoder.calls.size(), 2u);
  EXPECT_FALSE(fs::exists(Drives::proxies(drives.backup1)));
}

TEST(ProxyPipeline, Mirrors_AMissingDriveFailsButTheOthersAreCopiedWithoutPartFiles) {
  Drives drives;
  drives.clip("CLIP/A001.MOV");
  drives.clip("CLIP/A002.MOV");
  fs::path proxies = Drives::proxies(drives.main);
  // A part file left by an interrupted run is never a proxy on a backup.
  drives.tree.writeFile(proxies / "CLIP/.A009.mov.qovapart", "half a proxy");
  // The second backup already holds one proxy from an earlier run: its folder is taken up.
  drives.tree.writeFile(Drives::proxies(drives.backup2) / "CLIP/A001.mov", "proxy of A001.MOV");
  // Never created. It comes first in the job, so the test also shows that a failed mirror doesn't
  // keep the next one from being copied.
  fs::path unplugged = drives.tree.path() / "unplugged/Proj";
  ScriptedTranscoder transcoder;

  Outcome outcome = run(scripted(transcoder), drives.job({unplugged, drives.backup2}));

  EXPECT_EQ(outcome.result.made, 2);
  EXPECT_EQ(outcome.result.mirrorError, "Proxies didn't copy to the backup");
  EXPECT_EQ(outcome.result.state(), ProxyState::failed("Proxies didn't copy to the backup"));
  // The pipeline must not create the root of a missing drive, or the proxies would land in a plain
  // folder at that place.
  EXPECT_FALSE(fs::exists(unplugged));
  std::vector<std::string> copied = {"CLIP/A001.mov", "CLIP/A002.mov"};
  // An exact list: neither the old part file from the main drive nor a temporary file of the copy
  // itself may show up on the backup.
  EXPECT_EQ(filesBelow(Drives::proxies(drives.backup2)), copied);
  for (const std::string& file : copied) {
    EXPECT_EQ(readText(Drives::proxies(drives.backup2) / file), readText(proxies / file));
  }
}

TEST(ProxyPipeline, MirrorThatFailsVerification_KeepsItsErrorAfterALaterGoodMirror) {
  Drives drives;
  drives.clip("A001.MOV");
  drives.clip("A002.MOV");
  // Declared before the engine is built and alive until the end of the test, as the configuration
  // only holds a pointer to it.
  FaultInjectingFileCalls faults;
  // Every read of the first backup's copies fails: they cannot be verified.
  faults.add({FaultInjectingFileCalls::Operation::read, drives.backup1.string(), EIO});
  CopyEngine::Configuration configuration;
  configuration.fileCalls = &faults;
  ScriptedTranscoder transcoder;

  Outcome outcome = run(scripted(transcoder, CopyEngine(configuration)),
                        drives.job({drives.backup1, drives.backup2}));

  // The second mirror succeeds after the first has failed, and its success must not clear the
  // error.
  EXPECT_EQ(outcome.result.mirrorError, "Proxies didn't copy to the backup");
  EXPECT_TRUE(sameFiles(Drives::proxies(drives.main), Drives::proxies(drives.backup2)));
}

TEST(ProxyPipeline, NothingMade_NothingMirrored) {
  Drives drives;
  drives.clip("A001.MOV");
  drives.clip("A002.MOV");
  ScriptedTranscoder transcoder;
  transcoder.scripts["A001.MOV"] = [](auto&&...) { throw ProxyError::cantRead("A001.MOV"); };
  transcoder.scripts["A002.MOV"] = [](auto&&...) { throw ProxyError::couldntReadClip(); };

  Outcome outcome = run(scripted(transcoder), drives.job({drives.backup1}));

  // The two errors land in different counts: `cantRead` makes a clip unsupported,
  // `couldntReadClip` makes it failed. Neither gives a proxy, so `made` stays 0 and mirroring
  // never begins.
  EXPECT_EQ(outcome.result.unsupported, 1);
  EXPECT_EQ(outcome.result.failed, 1);
  EXPECT_FALSE(outcome.result.mirrorError.has_value());
  for (const ProxyTally& update : outcome.updates) EXPECT_FALSE(update.isMirroring);
  EXPECT_FALSE(fs::exists(Drives::proxies(drives.backup1)));
}

TEST(ProxyPipeline, ProgressIsForwardedOnRisesOfAtLeastOneHundredth) {
  Drives drives;
  drives.clip("A001.MOV");
  drives.clip("A002.MOV");
  ScriptedTranscoder transcoder;
  transcoder.scripts["A002.MOV"] = [](const fs::path& destination,
                                      const ProxyMaker::Progress& progress, auto&&) {
    // Each value is measured against the last one forwarded. 0.0 goes out; 0.005 is held back;
    // 0.012 is 0.012 above 0.0 and goes out; 0.02 is just 0.008 above that and is held back; 0.5
    // goes out; 1.2 goes out cut down to 1.0.
    for (double fraction : {0.0, 0.005, 0.012, 0.02, 0.5, 1.2}) progress(fraction);
    ScriptedTranscoder::writeProxy("A002.MOV", destination);
  };

  Outcome outcome = run(scripted(transcoder), drives.job({}));

  // clip count, first clip, four forwarded fractions, second clip
  ASSERT_EQ(outcome.updates.size(), 7u);
  std::vector<double> forwarded;
  // Updates 2 to 5 belong to the second clip while it runs, so `made` still counts just the first.
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(outcome.updates[i].made, 1);
    forwarded.push_back(outcome.updates[i].current);
  }
  EXPECT_EQ(forwarded, (std::vector<double>{0.0, 0.012, 0.5, 1.0}));
  // The fraction goes back to 0 in the same update that counts the clip, so a finished clip isn't
  // added on top of its own progress.
  EXPECT_EQ(outcome.updates[6].current, 0.0);
  EXPECT_EQ(outcome.updates[6].made, 2);
}

TEST(ProxyPipeline, Cancellation_IsThrownWithNoUpdateAfterIt) {
  for (bool duringMirror : {false, true}) {
    SCOPED_TRACE(duringMirror ? "while mirroring" : "while transcoding");
    Drives drives;
    drives.clip("A001.MOV");
    drives.clip("A002.MOV");
    std::stop_source cancel;
    ScriptedTranscoder transcoder;
    size_t updatesAtCancel = 0;
    std::vector<ProxyTally> updates;
    transcoder.scripts[duringMirror ? "A002.MOV" : "A001.MOV"] = [&](const fs::path& destination,
                                                                     auto&&, std::stop_token stop) {
      ScriptedTranscoder::writeProxy("clip", destination);
      if (duringMirror) {
        // Cancelled once the copy engine has begun with the mirror.
        return;
      }
      // Noted right before the request, so a single later update would make the sizes differ at
      // the end.
      updatesAtCancel = updates.size();
      cancel.request_stop();
      // Throws only if the token handed to the transcoder is tied to the caller's own source, and
      // so shows that the pipeline passes it on.
      if (stop.stop_requested()) throw Cancelled();
    };
    CopyEngine::Configuration configuration;
    // Reached in the mirroring case alone; in the other case the first transcode has already ended
    // the run before anything is copied.
    configuration.beforeSourceRead = [&](const std::string&) {
      updatesAtCancel = updates.size();
      cancel.request_stop();
    };
    ProxyPipeline pipeline = scripted(transcoder, CopyEngine(configuration));

    EXPECT_THROW(
        pipeline.run(
            drives.job({drives.backup1}), nullptr,
            [&](const ProxyTally& tally) { updates.push_back(tally); }, cancel.get_token()),
        Cancelled);
    EXPECT_EQ(updates.size(), updatesAtCancel);
    // Mirroring starts after both clips, so cancelling there leaves two calls; cancelling in the
    // first transcode leaves one.
    EXPECT_EQ(transcoder.calls.size(), duringMirror ? 2u : 1u);
  }
}

TEST(ProxyPipeline, ClipsWithOnePlainProxyName_EachCountOnlyTheirOwnProxy) {
  Drives drives;
  drives.clip("CLIP/A.MOV");
  drives.clip("CLIP/A.MP4");
  fs::path proxies = Drives::proxies(drives.main);
  // The MP4's own proxy is there; the plain name belongs to the MOV and is still missing.
  drives.tree.writeFile(proxies / "CLIP/A.MP4.mov", "proxy of A.MP4");
  ScriptedTranscoder transcoder;

  Outcome outcome = run(scripted(transcoder), drives.job({}));

  // One proxy was found and one was made. If A.MP4 were looked up under the plain name A.mov, it
  // would seem to be missing and be transcoded a second time.
  EXPECT_EQ(outcome.result.made, 2);
  ASSERT_EQ(transcoder.calls.size(), 1u);
  EXPECT_EQ(transcoder.calls[0].first, drives.card / "CLIP/A.MOV");
  EXPECT_EQ(transcoder.calls[0].second, proxies / "CLIP/A.mov");
  EXPECT_EQ(readText(proxies / "CLIP/A.MP4.mov"), "proxy of A.MP4");
}

TEST(ProxyPipeline, RelativePathBelowTheCardFolder) {
  const fs::path root = "/media/crew/Main/Proj/Card01";
  // Four cases: a path below the root keeps its folders; a dot segment or a trailing slash makes
  // no difference; a path outside the root falls back to its file name; the root itself gives its
  // own last name.
  EXPECT_EQ(ProxyPipeline::relativePath(root / "A/B/c.mov", root), "A/B/c.mov");
  EXPECT_EQ(ProxyPipeline::relativePath("/media/crew/Main/Proj/Card01/./d.mov",
                                        "/media/crew/Main/Proj/Card01/"),
            "d.mov");
  EXPECT_EQ(ProxyPipeline::relativePath("/elsewhere/e.mov", root), "e.mov");
  EXPECT_EQ(ProxyPipeline::relativePath(root, root), "Card01");
}

// Three clips proxied with the real transcoder on the main drive and mirrored to two backups.
TEST(ProxyPipeline, RealTranscoder_ThreeClipsMadeAndMirroredToTwoBackups) {
  Drives drives;
  // ffmpeg doesn't create missing folders for its output.
  fs::create_directories(drives.card / "CLIP");
  // One generated input of 0.4 seconds at 25 frames a second, so each clip has 10 frames of 64x36.
  std::vector<std::string> command = {
      "ffmpeg", "-nostdin", "-v",
      "error",  "-y",       "-f",
      "lavfi",  "-i",       "testsrc2=size=64x36:rate=25:duration=0.4"};
  for (const char* name : {"C0001.MP4", "C0002.MP4", "C0003.MP4"}) {
    // ffmpeg applies output options to the next file name only, so the mapping and the codec are
    // repeated for each of the three outputs.
    command.insert(command.end(),
                   {"-map", "0:v", "-c:v", "mpeg4", (drives.card / "CLIP" / name).string()});
  }
  testing::runCommandOrThrow(command);
  // Without a fourth argument the pipeline uses its own transcoder.
  ProxyPipeline pipeline(ProxyScale::half, ProxyCodec::proRes, CopyEngine());

  Outcome outcome = run(pipeline, drives.job({drives.backup1, drives.backup2}));

  EXPECT_EQ(outcome.result.made, 3);
  EXPECT_EQ(outcome.result.state(), ProxyState::done());
  EXPECT_EQ(ProxyText::summary(outcome.result.state(), outcome.result), "3 proxies made");
  fs::path proxies = Drives::proxies(drives.main);
  std::vector<std::string> made = {"CLIP/C0001.mov", "CLIP/C0002.mov", "CLIP/C0003.mov"};
  EXPECT_EQ(filesBelow(proxies), made);
  for (const fs::path& backup : {drives.backup1, drives.backup2}) {
    EXPECT_TRUE(sameFiles(proxies, Drives::proxies(backup))) << backup;
  }
  // Reads the last clip from the second backup, the end of the longest way a proxy takes, so a
  // damaged copy would show here.
  testing::Movie movie = testing::readMovie(Drives::proxies(drives.backup2) / made[2]);
  ASSERT_NE(movie.first(AVMEDIA_TYPE_VIDEO), nullptr);
  // The QuickTime code of ProRes 422 Proxy. Half of the width of 64 gives 32, and the 10 frames of
  // the clip are all kept.
  EXPECT_EQ(movie.first(AVMEDIA_TYPE_VIDEO)->tag, MKTAG('a', 'p', 'c', 'o'));
  EXPECT_EQ(movie.first(AVMEDIA_TYPE_VIDEO)->width, 32);
  EXPECT_EQ(movie.videoFrames, 10);
  // Three clips, none missing on the main drive and none on the two backups.
  EXPECT_EQ(ProxyPlanner::missing(drives.job({drives.backup1, drives.backup2})),
            (ProxyPlanner::Missing{3, 0, 0}));
}

}  // namespace
}  // namespace ardentwick
