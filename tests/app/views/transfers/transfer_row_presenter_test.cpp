/*
 * Checks the text, colour and state that a transfer row and its card badge show, by feeding plain
 * values to the presenter functions, with no widget or window. The helpers build a detected card,
 * the state of each half of its offload, and the inputs that join them. Those inputs go either
 * through present for a whole row, or first through status and then into progress, subtitle or
 * trailing, which take that status as an argument. The inputs keep reading the source they were
 * built from, so a test can change the source afterwards and present the same inputs again. Most
 * rules are laid out as tables of cases, whose first field names the case in a failure message.
 */
#include "app/views/transfers/transfer_row_presenter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/views/transfers/card_badge_presenter.h"
#include "engine/offload/transfer_text.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using TransferRow::BarColor;
using TransferRow::Trailing;

// A decimal million, matching how the captions count: 300 * kMB plus 100 * kMB is written as "400
// MB".
constexpr std::int64_t kMB = 1'000'000;

// A connected card with two clips, 400 MB together. The defaults give the title "ILME-FX3,
// Untitled"; passing std::nullopt for the model or the volume takes away that part, so a test can
// reach the fallbacks of the title one at a time.
DetectedSource card(CardType type = CardType::sony,
                    std::optional<std::string> model = std::string("ILME-FX3"),
                    std::optional<std::string> volume = std::string("Untitled")) {
  // Without a volume name the info stays empty and the root stays at this path, whose last part,
  // "folder", is what the title then falls back to.
  std::optional<VolumeInfo> info;
  fs::path root = "/media/crew/folder";
  if (volume) {
    root = "/media/crew/" + *volume;
    info = VolumeInfo(root, *volume, "UUID-1", false, false, true);
  }
  DetectedSource source(Uuid::random(), info, root, type,
                        {{"CLIP/C0001.MP4", 300 * kMB, {}}, {"CLIP/C0002.MP4", 100 * kMB, {}}},
                        MediaKind::video, DetectedSource::Role::card);
  source.cameraModel = std::move(model);
  return source;
}

// One half of a card's offload as the presenter sees it. An empty state means that the half exists
// but has not been queued. The bytes are the half's share of the card, counted once and not per
// drive, and they weigh the halves against each other when the bar is worked out.
HalfState half(std::optional<CardState> state, std::int64_t bytes = 100 * kMB,
               double lastFraction = 0, int destinations = 2) {
  HalfState result;
  result.state = std::move(state);
  result.bytes = bytes;
  result.destinationCount = destinations;
  // A failed state is made from its message alone, so how far the half had got comes from here:
  // 0.4 of a 300 MB half counts as 120 MB in the bar.
  result.lastFraction = lastFraction;
  return result;
}

// The file summary is worked out here, once, while flags such as isScanning, isStarting and
// isConnected are read from the source when a row is presented. The source must therefore outlive
// the inputs, and a change to its flags shows without building them again.
TransferRow::Inputs inputsFor(const DetectedSource& source) {
  TransferRow::Inputs in(source, TransferRow::fileSummary(source, true));
  // Copy speeds are summed over the drives, so this count is what they are divided by: 10 MB/s
  // over two drives reads as 5 MB/s.
  in.destinationCount = 2;
  return in;
}

// The flag for the unanswered choice is looked at before the halves. The half here is copying at
// 50%, yet the row has an empty bar, "Ready" and the full 400 MB.
TEST(TransferRowPresenterTest, AwaitingTheDuplicateAnswerIsReadyWhateverTheHalvesSay) {
  DetectedSource source = card();
  source.halves = {Uuid::random()};
  source.isAwaitingChoice = true;
  TransferRow::Inputs in = inputsFor(source);
  in.halves = {half(CardState::copying(0.5, 10 * kMB, 50 * kMB, 100 * kMB))};

  const TransferRow::Row row = TransferRow::present(in);
  EXPECT_EQ(row.progress, (TransferRow::Progress{0, BarColor::accent, "Ready", "400 MB", false}));
  EXPECT_EQ(row.trailing.kind, Trailing::Kind::text);
  EXPECT_EQ(row.trailing.text, "");

  // With the flag cleared, the same halves are read as a running copy, which shows that the flag
  // alone held the row at "Ready".
  source.isAwaitingChoice = false;
  TransferRow::Inputs copying = inputsFor(source);
  copying.halves = in.halves;
  // 10 MB/s over two drives is 5 MB/s of the card.
  EXPECT_EQ(TransferRow::progress(copying, TransferRow::status(copying)).leading, "5 MB/s");
}

// A card whose offload has started is no longer "Ready": it waits, and names the drive it
// waits for once one is slow to answer; it is not titled with a card folder yet.
TEST(TransferRowPresenterTest, AStartingCardWaitsAndNamesTheDriveItWaitsFor) {
  DetectedSource source = card();
  // No halves are given, so the flag by itself has to turn "Ready" into "Waiting" and fill the
  // status column with "Starting".
  source.isStarting = true;
  TransferRow::Inputs in = inputsFor(source);
  TransferRow::Row row = TransferRow::present(in);
  EXPECT_EQ(row.title, "ILME-FX3, Untitled");
  EXPECT_EQ(row.subtitle, "2 clips, 400 MB");
  EXPECT_EQ(row.progress, (TransferRow::Progress{0, BarColor::accent, "Waiting", "400 MB", false}));
  EXPECT_EQ(row.trailing.kind, Trailing::Kind::text);
  EXPECT_EQ(row.trailing.text, "Starting");

  // Naming a drive adds a note to the subtitle and leaves the status column at "Starting".
  in.waitsFor = "SHUTTLE 2";
  row = TransferRow::present(in);
  EXPECT_EQ(row.subtitle, "2 clips, 400 MB · Waiting for “SHUTTLE 2” to answer…");
  EXPECT_EQ(row.trailing.text, "Starting");

  // Scanning still wins; a card no longer starting shows no wait.
  source.isScanning = true;
  EXPECT_EQ(TransferRow::present(in).subtitle, "Reading card…");
  source.isScanning = false;
  // waitsFor is still set in the inputs, so this also checks that a leftover drive name is ignored
  // once the card is not starting.
  source.isStarting = false;
  row = TransferRow::present(in);
  EXPECT_EQ(row.subtitle, "2 clips, 400 MB");
  EXPECT_EQ(row.progress.leading, "Ready");
  EXPECT_EQ(row.trailing.text, "");
}

// The first part of the title is the model, or the family name when there is no model. The second
// is the volume name until a card folder is known, and that folder afterwards. An unknown card
// without a model has no first part, and a model that equals the second part is written once:
// "Untitled", not "Untitled, Untitled".
TEST(TransferRowPresenterTest, TitleNamesTheCardThenItsFolderOnceQueued) {
  // The folder is given as it is named on the drive, and the title puts a space after each "Card":
  // "Card03" becomes "Card 03" and "CardCard7" becomes "Card Card 7".
  struct Case {
    const char* what;
    DetectedSource source;
    bool started;
    std::optional<std::string> cardFolder;
    std::string title;
  };
  std::vector<Case> cases = {
      {"model on a volume", card(), false, std::nullopt, "ILME-FX3, Untitled"},
      {"queued third card", card(), true, "Card03", "ILME-FX3, Card 03"},
      {"every Card is spaced", card(), true, "CardCard7", "ILME-FX3, Card Card 7"},
      {"first half not queued", card(), true, std::nullopt, "ILME-FX3, Untitled"},
      {"family without a model", card(CardType::sony, std::nullopt), false, std::nullopt,
       "Sony, Untitled"},
      {"unknown folder", card(CardType::unknown, std::nullopt, std::nullopt), false, std::nullopt,
       "folder"},
      {"unknown card on a volume", card(CardType::unknown, std::nullopt), false, std::nullopt,
       "Untitled"},
      {"model equal to the label", card(CardType::sony, "Untitled"), false, std::nullopt,
       "Untitled"},
  };
  // The loop takes each case by a reference that can be changed, because a started case gets its
  // half here. The inputs refer to the source inside the case, which lives longer than they do.
  for (Case& c : cases) {
    if (c.started) c.source.halves = {Uuid::random()};
    TransferRow::Inputs in = inputsFor(c.source);
    // A card can have started and still have no folder, as long as its first half is not queued;
    // the title then keeps the volume name.
    in.firstCardFolder = c.cardFolder;
    EXPECT_EQ(TransferRow::title(in), c.title) << c.what;
  }
}

// The notes after the contents exclude each other. Scanning replaces the whole line, the resume
// note needs a half that is queued, copying or verifying, and the proxy note needs a verified
// card. A failed card shows its contents alone, even when it was resumed.
TEST(TransferRowPresenterTest, SubtitleScanningWinsThenResumeWhileActiveThenProxyWhenVerified) {
  DetectedSource source = card();
  source.halves = {Uuid::random()};
  const std::string contents = TransferText::contents(source.files(), MediaKind::video);
  // Fixed first, since the cases below build their expected text from this string; a change in its
  // wording fails here and not in every row of the table.
  ASSERT_EQ(contents, "2 clips, 400 MB");
  struct Case {
    const char* what;
    bool scanning;
    bool resumed;
    std::optional<ProxyState> proxy;
    std::optional<CardState> state;
    std::string subtitle;
  };
  const std::vector<Case> cases = {
      {"scanning wins", true, true, ProxyState::waiting(), CardState::verified(), "Reading card…"},
      {"resumed while queued", false, true, std::nullopt, CardState::queued(),
       contents + " · Picking up where it left off"},
      {"resumed while copying", false, true, std::nullopt, CardState::copying(0.1, 1, 1, 10),
       contents + " · Picking up where it left off"},
      {"resumed while verifying", false, true, std::nullopt, CardState::verifying(0.2),
       contents + " · Picking up where it left off"},
      {"resumed but verified: the proxy note", false, true, ProxyState::waiting(),
       CardState::verified(), contents + " · Waiting to make proxies"},
      {"resumed and failed", false, true, std::nullopt, CardState::failed("Stopped"), contents},
      {"resumed but not started", false, true, std::nullopt, std::nullopt, contents},
      {"proxy state while copying", false, false, ProxyState::waiting(),
       CardState::copying(0.1, 1, 1, 10), contents},
      {"verified without a proxy state", false, false, std::nullopt, CardState::verified(),
       contents},
  };
  for (const Case& c : cases) {
    source.isScanning = c.scanning;
    TransferRow::Inputs in = inputsFor(source);
    in.resumed = c.resumed;
    in.proxyState = c.proxy;
    in.halves = {half(c.state)};
    EXPECT_EQ(TransferRow::subtitle(in, TransferRow::status(in)), c.subtitle) << c.what;
  }

  // With a tally the note counts what was made.
  source.isScanning = false;
  TransferRow::Inputs in = inputsFor(source);
  in.halves = {half(CardState::verified())};
  in.proxyState = ProxyState::making(0.5);
  ProxyTally tally(4);
  // One clip of four is finished, so the note names the one being worked on: 1 + 1 gives "2 of 4".
  tally.clipFinished(ProxyTally::ClipOutcome::made());
  in.proxyTally = tally;
  EXPECT_EQ(TransferRow::subtitle(in, TransferRow::status(in)),
            contents + " · Making proxies, 2 of 4");
  // The proxy state is still making(0.5) here, so it is the tally that turns the note from
  // counting clips to copying to the backup.
  tally.beginMirror();
  in.proxyTally = tally;
  EXPECT_EQ(TransferRow::subtitle(in, TransferRow::status(in)),
            contents + " · Copying proxies to the backup");
}

// The bar is the sum of the bytes done in each half over the bytes of all halves, a verified half
// counting in full. While verifying, two halves of 100 MB at 0.257 and 1 give 125.7 / 200 =
// 0.6285, and the caption drops the fraction, so it reads "62%" and not "63%". A failed half with
// no bytes gives 0, as there is nothing to divide by.
TEST(TransferRowPresenterTest, BarAndCaptionsFollowTheStatus) {
  DetectedSource source = card();
  source.halves = {Uuid::random(), Uuid::random()};
  struct Case {
    const char* what;
    std::vector<HalfState> halves;
    TransferRow::Progress progress;
  };
  // In the copying case the state counts bytes over both drives, 80 of 200 MB, for a half of 100
  // MB. The caption counts bytes of the card instead: 40 MB of this half and 100 MB of the
  // verified one, so "140 MB of 200 MB".
  const std::vector<Case> cases = {
      {"not queued", {}, {0, BarColor::accent, "Ready", "400 MB", false}},
      {"queued",
       {half(CardState::queued()), half(CardState::queued())},
       {0, BarColor::accent, "Waiting", "400 MB", false}},
      // 100 MB at 40% and 100 MB verified: 140 of 200 MB; the speed is shared by two drives.
      {"copying",
       {half(CardState::copying(0.4, 20 * kMB, 80 * kMB, 200 * kMB)), half(CardState::verified())},
       {0.7, BarColor::accent, "10 MB/s", "140 MB of 200 MB", false}},
      {"starting",
       {half(CardState::copying(0, 0, 0, 200 * kMB)), half(CardState::queued())},
       {0, BarColor::accent, "Starting", "Zero KB of 200 MB", false}},
      {"verifying",
       {half(CardState::verifying(0.257)), half(CardState::verified())},
       {0.6285, BarColor::accent, "Verifying", "62%", false}},
      {"verified",
       {half(CardState::verified()), half(CardState::verified())},
       {1, BarColor::green, "Verified on 2 drives", "", false}},
      // One verified half of 100 MB, one failed at 40% of 300 MB: (100 + 120) / 400.
      {"failed",
       {half(CardState::verified(), 100 * kMB), half(CardState::failed("Stopped"), 300 * kMB, 0.4)},
       {0.55, BarColor::red, "Stopped", "", false}},
      {"failed without bytes",
       {half(CardState::failed("Stopped"), 0, 0.5)},
       {0, BarColor::red, "Stopped", "", false}},
  };
  for (const Case& c : cases) {
    TransferRow::Inputs in = inputsFor(source);
    in.halves = c.halves;
    const TransferRow::Progress progress = TransferRow::progress(in, TransferRow::status(in));
    // The values come from divisions, so they are compared with a tolerance; this is why the
    // fields are checked one by one and not as a whole Progress.
    EXPECT_NEAR(progress.value, c.progress.value, 1e-9) << c.what;
    EXPECT_EQ(progress.color, c.progress.color) << c.what;
    EXPECT_EQ(progress.leading, c.progress.leading) << c.what;
    EXPECT_EQ(progress.trailing, c.progress.trailing) << c.what;
    EXPECT_FALSE(progress.reportMissing) << c.what;
  }

  TransferRow::Inputs one = inputsFor(source);
  one.halves = {half(CardState::verified())};
  // The half still says two destinations, so the caption "Verified on 1 drive" shows that the
  // count is taken from the inputs. It also covers the singular.
  one.destinationCount = 1;
  EXPECT_EQ(TransferRow::progress(one, TransferRow::status(one)).leading, "Verified on 1 drive");
}

// A missing report is a flag beside the status, not a status of its own: the bar stays full and
// green, and the column still says "Safe to format".
TEST(TransferRowPresenterTest, MissingReportReplacesTheTrailingCaptionButNotTheStatus) {
  DetectedSource source = card();
  source.halves = {Uuid::random()};
  TransferRow::Inputs in = inputsFor(source);
  in.halves = {half(CardState::verified())};
  in.reportMissing = true;
  const TransferRow::Row row = TransferRow::present(in);
  EXPECT_TRUE(row.progress.reportMissing);
  EXPECT_EQ(row.progress.value, 1);
  EXPECT_EQ(row.progress.color, BarColor::green);
  EXPECT_EQ(row.trailing.kind, Trailing::Kind::safeToFormat);
  EXPECT_EQ(row.trailing.text, "Safe to format");
}

// The status column needs a speed to give a time. At 0 bytes a second none can be worked out, so
// it says "Copying"; otherwise it is the bytes left over the speed, 120 MB at 2 MB/s across both
// drives being 60 seconds. A failure shows its own message unchanged.
TEST(TransferRowPresenterTest, StatusColumnShowsTheTimeLeftTheFailureOrSafeToFormat) {
  DetectedSource source = card();
  source.halves = {Uuid::random()};
  struct Case {
    const char* what;
    std::optional<CardState> state;
    Trailing::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ready", std::nullopt, Trailing::Kind::text, ""},
      {"queued", CardState::queued(), Trailing::Kind::text, "Queued"},
      {"copying at no speed", CardState::copying(0, 0, 0, 100 * kMB), Trailing::Kind::text,
       "Copying"},
      // A half of 100 MB at 40%: 60 MB left at 2 MB/s shared by two drives is one minute.
      {"copying", CardState::copying(0.4, 2 * kMB, 80 * kMB, 200 * kMB), Trailing::Kind::text,
       "About 1 minute"},
      {"verifying", CardState::verifying(0.5), Trailing::Kind::text, "Verifying"},
      {"verified", CardState::verified(), Trailing::Kind::safeToFormat, "Safe to format"},
      {"failed", CardState::failed("The drive was disconnected."), Trailing::Kind::failure,
       "The drive was disconnected."},
  };
  for (const Case& c : cases) {
    TransferRow::Inputs in = inputsFor(source);
    in.halves = {half(c.state)};
    const Trailing trailing = TransferRow::trailing(in, TransferRow::status(in));
    EXPECT_EQ(trailing.kind, c.kind) << c.what;
    EXPECT_EQ(trailing.text, c.text) << c.what;
  }
}

// One failed half makes the whole row a failure, although the other half is verified. Whether the
// text opens a list depends on the recorded files, and whether Retry can be pressed depends on the
// connection; the two are decided separately.
TEST(TransferRowPresenterTest, RetryFollowsTheConnectionAndTheFailureListOpensOnlyWithFiles) {
  DetectedSource source = card();
  source.halves = {Uuid::random(), Uuid::random()};
  TransferRow::Inputs in = inputsFor(source);
  in.halves = {half(CardState::verified()), half(CardState::failed("2 files didn't verify"))};

  Trailing trailing = TransferRow::trailing(in, TransferRow::status(in));
  EXPECT_EQ(trailing.kind, Trailing::Kind::failure);
  EXPECT_FALSE(trailing.opensFailureList) << "no files: a plain label";
  EXPECT_TRUE(trailing.retryEnabled);
  EXPECT_EQ(trailing.retryHelp, "Copy the files that didn't verify again");

  in.failures = {FailedFile("A.MP4", {"MAIN"}, "Didn't match the card after copying")};
  // The inputs built above see this change, because they read the connection from the source.
  source.isConnected = false;
  trailing = TransferRow::trailing(in, TransferRow::status(in));
  EXPECT_TRUE(trailing.opensFailureList);
  EXPECT_FALSE(trailing.retryEnabled);
  EXPECT_EQ(trailing.retryHelp, "Connect the card to retry");

  // Nothing but a failure offers Retry.
  in.halves = {half(CardState::verified())};
  // The failed files are still listed and the card is still disconnected, yet the help is empty:
  // the status is considered before the connection.
  trailing = TransferRow::trailing(in, TransferRow::status(in));
  EXPECT_FALSE(trailing.retryEnabled);
  EXPECT_EQ(trailing.retryHelp, "");

  EXPECT_EQ(TransferRow::failedFilesHeadline(1), "1 file didn't verify");
  EXPECT_EQ(TransferRow::failedFilesHeadline(3), "3 files didn't verify");
}

// Two conditions must both hold: the offload has not started, and the source is either video or of
// an unknown type. An unknown audio source therefore opens the picker, while audio or photos of a
// known family do not, and one half is enough to count as started.
TEST(TransferRowPresenterTest, BadgeClickAsksForTheCameraOnlyBeforeStartForVideoOrUnknown) {
  struct Case {
    const char* what;
    CardType type;
    MediaKind kind;
    bool started;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"video card", CardType::sony, MediaKind::video, false, true},
      {"started video card", CardType::sony, MediaKind::video, true, false},
      {"audio card of a known family", CardType::zoomF8n, MediaKind::audio, false, false},
      {"unknown audio source", CardType::unknown, MediaKind::audio, false, true},
      {"started unknown source", CardType::unknown, MediaKind::video, true, false},
      {"photo card", CardType::canon, MediaKind::photo, false, false},
  };
  for (const Case& c : cases) {
    DetectedSource source = card(c.type);
    source.kind = c.kind;
    if (c.started) source.halves = {Uuid::random()};
    EXPECT_EQ(TransferRow::badgeOpensPicker(source), c.opens) << c.what;
  }
}

// The same source is changed step by step, so each check differs from the one before in a single
// input: the icon setting, then the role, then, on a second source, the kind.
TEST(CardBadgePresenterTest, ArtTileLetterTagAndFills) {
  DetectedSource fx3 = card(CardType::sony, std::string("ILME-FX3"));
  fx3.letter = "B";
  CardBadge::Badge badge = CardBadge::present(fx3, true);
  EXPECT_TRUE(badge.hasArt);
  EXPECT_EQ(badge.iconSize, 44);
  EXPECT_EQ(badge.background, CardBadge::Background::artGradient);
  EXPECT_EQ(badge.tag, std::optional<std::string>("B"));
  EXPECT_EQ(badge.tagAccessibleName, "B Cam");

  // Camera icons off: the 30-point symbol on the faint accent tile; the tag stays.
  badge = CardBadge::present(fx3, false);
  EXPECT_FALSE(badge.hasArt);
  EXPECT_EQ(badge.iconSize, 30);
  EXPECT_EQ(badge.background, CardBadge::Background::accentFaint);
  EXPECT_EQ(badge.tag, std::optional<std::string>("B"));

  // Another drive never has art.
  fx3.role = DetectedSource::Role::otherDrive;
  // The setting is on and the model is the one that had art above, so the role alone takes it
  // away.
  EXPECT_FALSE(CardBadge::hasArt(fx3, true));

  // Audio: secondary colour on the plain fill, and never a tag, nor for photos.
  DetectedSource recorder = card(CardType::unknown, std::nullopt);
  recorder.kind = MediaKind::audio;
  recorder.letter = "C";
  badge = CardBadge::present(recorder, true);
  EXPECT_TRUE(badge.secondaryColor);
  EXPECT_EQ(badge.background, CardBadge::Background::audioFill);
  EXPECT_FALSE(badge.tag);
  // The letter "C" is still set, so it is the kind that suppresses the tag.
  recorder.kind = MediaKind::photo;
  EXPECT_FALSE(CardBadge::present(recorder, true).tag);
  // A video card without a letter has no tag either.
  EXPECT_FALSE(CardBadge::present(card(), true).tag);
}

}  // namespace
}  // namespace ardentwick
