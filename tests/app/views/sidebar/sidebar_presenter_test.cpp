// The sidebar's lists, its rows' texts, marks and menus, the capacity bar and the card
// symbols, as values.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

#include "app/views/common/card_icon.h"
#include "app/views/sidebar/sidebar_presenter.h"
#include "app/views/sidebar/sidebar_rows_presenter.h"
#include "engine/sources/camera_style.h"

namespace ardentwick {
namespace {

using Action = SidebarRows::Action;
using Kind = SidebarRows::Mark::Kind;

// Builds a source that is connected by default and has one video clip. With onVolume false there
// is no VolumeInfo and the path is a plain folder, which is how the tests obtain a source that
// cannot be ejected. Only video sources get the letter "A"; audio sources keep whatever letter the
// constructor leaves, so a test that needs a video card without a letter has to reset it.
DetectedSource card(bool onVolume = true, CardType type = CardType::sony,
                    MediaKind kind = MediaKind::video,
                    std::vector<SourceFile> files = {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 100, {}}}) {
  std::optional<VolumeInfo> volume;
  if (onVolume) volume = VolumeInfo("/media/crew/A001", "A001", "1234-ABCD", false, false, true);
  DetectedSource source(Uuid::random(), volume,
                        onVolume ? "/media/crew/A001" : "/home/crew/Cards/A002", type,
                        std::move(files), kind, DetectedSource::Role::card);
  if (kind == MediaKind::video) source.letter = "A";
  return source;
}

// A mounted volume with no files and an unknown type. Its role is what separates it from card(),
// and the list and symbol tests rely on that difference.
DetectedSource otherDrive() {
  return DetectedSource(Uuid::random(),
                        VolumeInfo("/media/crew/Stash", "Stash", "99", false, false, true),
                        "/media/crew/Stash", CardType::unknown, {}, MediaKind::video,
                        DetectedSource::Role::otherDrive);
}

HalfState half(CardState state, std::int64_t bytes = 100) { return HalfState{state, bytes, 2, 0}; }

std::vector<Action> actions(const std::vector<SidebarRows::MenuEntry>& entries) {
  std::vector<Action> result;
  for (const SidebarRows::MenuEntry& entry : entries) result.push_back(entry.action);
  return result;
}

TEST(SidebarPresenterTest, CardsAreConnectedCardsAndPulledCardsWithWorkOrAFailure) {
  struct Case {
    const char* name;
    bool connected;
    bool awaiting;
    std::vector<HalfState> halves;
    bool listed;
  };
  CardState copying{CardState::Copying{0.5, 10, 50, 100}};
  // A connected card is listed whatever its halves say. Once pulled, it stays only while a half is
  // copying, queued, verifying or failed; no halves at all, or a verified half, drops it. A
  // pending question overrides this for a pulled card: the last case has a copying half, like the
  // third, and yet is not listed.
  for (const Case& c : std::vector<Case>{
           {"connected, ready", true, false, {}, true},
           {"connected, verified", true, false, {half(CardState::Verified{})}, true},
           {"pulled while copying", false, false, {half(copying)}, true},
           {"pulled while queued", false, false, {half(CardState::Queued{})}, true},
           {"pulled while verifying", false, false, {half(CardState::Verifying{0.2})}, true},
           {"pulled, failed", false, false, {half(CardState::Failed{"Card disconnected"})}, true},
           {"pulled, ready", false, false, {}, false},
           {"pulled, verified", false, false, {half(CardState::Verified{})}, false},
           {"pulled while its question waits", false, true, {half(copying)}, false},
       }) {
    DetectedSource source = card();
    source.isConnected = c.connected;
    source.isAwaitingChoice = c.awaiting;
    // The other drive goes in every time, and the callback gives it the same halves as the card.
    // An expected size of 1 or 0 therefore also proves that the drive is kept out by its role,
    // even when it is connected and its halves are copying.
    std::vector<DetectedSource> listed = SidebarPresenter::cards(
        {source, otherDrive()}, [&](const DetectedSource&) { return c.halves; });
    EXPECT_EQ(listed.size(), c.listed ? 1u : 0u) << c.name;
  }
}

TEST(SidebarPresenterTest, OtherDrivesAreTheConnectedOnes) {
  DetectedSource connected = otherDrive();
  DetectedSource pulled = otherDrive();
  pulled.isConnected = false;
  // The card is connected too, so a result of one entry shows that both the role and the
  // connection are checked.
  std::vector<DetectedSource> listed = SidebarPresenter::otherDrives({card(), connected, pulled});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id(), connected.id());
}

TEST(SidebarPresenterTest, RecentProjectsLeaveOutTheOpenProjectsNameAndShowFive) {
  std::vector<RecentProject> recents;
  // Seven entries, with "Open" at positions two and seven. With no open project the first five are
  // taken as they come. With "Open" excluded, filtering has to happen before the cut to five:
  // cutting first would leave only One, Three, Four and Five, and "Six" would never move up.
  for (const char* name : {"One", "Open", "Three", "Four", "Five", "Six", "Open"}) {
    RecentProject recent;
    recent.id = QUuid::createUuid();
    recent.name = name;
    recent.projectRoots = {QStringLiteral("/media/crew/Main/%1").arg(name),
                           QStringLiteral("/media/crew/Backup/%1").arg(name)};
    recents.push_back(recent);
  }
  auto names = [](const std::vector<RecentProject>& list) {
    QStringList result;
    for (const RecentProject& recent : list) result.append(recent.name);
    return result;
  };
  EXPECT_EQ(names(SidebarPresenter::recentProjects(recents, std::nullopt)),
            (QStringList{"One", "Open", "Three", "Four", "Five"}));
  // Both entries called like the open project are hidden.
  EXPECT_EQ(names(SidebarPresenter::recentProjects(recents, std::string("Open"))),
            (QStringList{"One", "Three", "Four", "Five", "Six"}));

  // An enabled button's second text lists the project roots, one per line. When busy, the reason
  // for being disabled replaces the paths, while the title stays the same.
  SidebarPresenter::RecentButton idle = SidebarPresenter::recentButton(recents[0], false);
  EXPECT_EQ(idle, (SidebarPresenter::RecentButton{
                      "One", "/media/crew/Main/One\n/media/crew/Backup/One", true}));
  SidebarPresenter::RecentButton busy = SidebarPresenter::recentButton(recents[0], true);
  EXPECT_EQ(busy,
            (SidebarPresenter::RecentButton{"One", "Finish the current offload first", false}));
}

TEST(SidebarRowsTest, CardRowMenusAndEjectFollowTheSourceAndItsStatus) {
  // A default-constructed TransferStatus is the ready state. Status is passed to cardRow
  // separately from the source, so each case can pair any source with any status.
  TransferStatus ready;
  TransferStatus verified{TransferStatus::Verified{}};
  TransferStatus failed{TransferStatus::Failed{"Card disconnected"}};
  TransferStatus copying{TransferStatus::Copying{0.456, 1, 45, 100}};
  TransferStatus queued{TransferStatus::Queued{}};

  DetectedSource fresh = card();
  DetectedSource started = card();
  // One id in halves is enough to make the source count as started; no matching transfer has to
  // exist for the row to be built.
  started.halves = {Uuid::random()};
  DetectedSource waiting = card();
  waiting.isAwaitingChoice = true;
  DetectedSource recorder = card(true, CardType::zoomF8n, MediaKind::audio);
  DetectedSource unknownAudio = card(true, CardType::unknown, MediaKind::audio);
  DetectedSource folder = card(false);
  DetectedSource scanning = card();
  scanning.isScanning = true;
  DetectedSource pulled = card();
  pulled.isConnected = false;

  struct Case {
    const char* name;
    // Held by reference, so each case must name a local declared above that outlives the loop. A
    // temporary written straight into the table could be gone before the row is built.
    const DetectedSource& source;
    TransferStatus status;
    std::vector<Action> menu;
    bool eject;
  };
  // The full menu in display order. The comparisons below are on whole vectors, so a changed order
  // fails just as a missing entry does.
  const std::vector<Action> all{Action::changeCamera, Action::useFolderOnCard,
                                Action::removeFromList, Action::eject};
  // Each case takes entries away from the full menu. A started card has no menu until it is
  // verified, and then only Eject. A waiting card loses the folder choice and Eject. A folder has
  // no volume, so it loses the same two. A recorder of a known type has no camera to change,
  // whereas audio of unknown type keeps that entry. Scanning hides only the camera change, and a
  // pulled card loses only Eject. In all cases the eject button is shown exactly when the menu
  // contains Eject.
  for (const Case& c : std::vector<Case>{
           {"ready card", fresh, ready, all, true},
           {"started, copying", started, copying, {}, false},
           {"started, queued", started, queued, {}, false},
           {"started, failed", started, failed, {}, false},
           {"started, verified", started, verified, {Action::eject}, true},
           {"waiting for the answer",
            waiting,
            ready,
            {Action::changeCamera, Action::removeFromList},
            false},
           {"sound recorder",
            recorder,
            ready,
            {Action::useFolderOnCard, Action::removeFromList, Action::eject},
            true},
           {"audio of unknown type", unknownAudio, ready, all, true},
           {"folder", folder, ready, {Action::changeCamera, Action::removeFromList}, false},
           {"scanning",
            scanning,
            ready,
            {Action::useFolderOnCard, Action::removeFromList, Action::eject},
            true},
           {"pulled",
            pulled,
            ready,
            {Action::changeCamera, Action::useFolderOnCard, Action::removeFromList},
            false},
       }) {
    SidebarRows::CardRow row = SidebarRows::cardRow(c.source, c.status);
    EXPECT_EQ(actions(row.menu), c.menu) << c.name;
    EXPECT_EQ(row.showsEject, c.eject) << c.name;
    // "Eject" is always set apart by a separator.
    for (const SidebarRows::MenuEntry& entry : row.menu) {
      EXPECT_EQ(entry.separatorBefore, entry.action == Action::eject) << c.name;
    }
  }

  // The letter "A" becomes "A Cam", and the name falls back to the card type because no camera
  // model is set. The row's tooltip is the path, while the eject tooltip uses the volume's name.
  SidebarRows::CardRow row = SidebarRows::cardRow(fresh, ready);
  EXPECT_EQ(row.name, "Sony");
  EXPECT_EQ(row.detail, "A Cam");
  EXPECT_EQ(row.tooltip, "/media/crew/A001");
  EXPECT_EQ(row.ejectTooltip, "Eject A001");
  std::vector<QString> titles;
  for (const auto& entry : row.menu) titles.push_back(entry.title);
  EXPECT_EQ(titles, (std::vector<QString>{"Change Camera…", "Use a Folder on This Card…",
                                          "Remove from List", "Eject"}));
  // Scanning takes precedence over the camera letter: this source still has the letter "A", yet
  // its detail says that the card is being read.
  EXPECT_EQ(SidebarRows::cardRow(scanning, ready).detail, "Reading card…");
  EXPECT_TRUE(SidebarRows::cardRow(scanning, ready).scanning);
  EXPECT_EQ(SidebarRows::cardRow(recorder, ready).detail, "Audio");
  DetectedSource noLetter = card();
  // Clearing the letter changes only the detail, and setting a model changes only the name, so the
  // two texts are derived independently.
  noLetter.letter.reset();
  noLetter.cameraModel = "ILME-FX3";
  EXPECT_EQ(SidebarRows::cardRow(noLetter, ready).detail, "No camera chosen");
  EXPECT_EQ(SidebarRows::cardRow(noLetter, ready).name, "ILME-FX3");
}

TEST(SidebarRowsTest, RowStatusMarksAndBadges) {
  DetectedSource waiting = card();
  waiting.isAwaitingChoice = true;
  // Waiting for the answer reads as ready whatever the halves say.
  EXPECT_EQ(SidebarRows::rowStatus(waiting, {half(CardState::Queued{})}), TransferStatus());
  EXPECT_EQ(SidebarRows::rowStatus(card(), {half(CardState::Queued{})}),
            TransferStatus(TransferStatus::Queued{}));

  struct Case {
    TransferStatus status;
    SidebarRows::Mark mark;
  };
  // The percentage is cut off, not rounded: 0.456 gives 45.6 and shows as 45%, so a copy does not
  // read as further along than it is. A failure carries its own message through unchanged, and the
  // ready status gives no mark at all.
  for (const Case& c : std::vector<Case>{
           {TransferStatus(), {Kind::none, "", ""}},
           {TransferStatus::Copying{0.456, 1, 45, 100}, {Kind::badge, "45%", "45%"}},
           {TransferStatus::Verifying{0.5}, {Kind::badge, "Verifying", "Verifying"}},
           {TransferStatus::Queued{}, {Kind::badge, "Queued", "Queued"}},
           {TransferStatus::Failed{"Drive disconnected"},
            {Kind::failed, "Drive disconnected", "Drive disconnected"}},
           {TransferStatus::Verified{}, {Kind::verified, "", "Safe to format"}},
       }) {
    EXPECT_EQ(SidebarRows::mark(c.status), c.mark) << c.mark.text.toStdString();
  }
}

TEST(SidebarRowsTest, OtherDriveActions) {
  DetectedSource drive = otherDrive();
  SidebarRows::OtherDriveRow row = SidebarRows::otherDriveRow(drive, TransferStatus(), false);
  EXPECT_EQ(row.name, "Stash");
  EXPECT_EQ(row.detail, "Not a card");
  EXPECT_EQ(row.menuTooltip, "Use Stash as a card or as a destination");
  EXPECT_EQ(actions(row.actions), (std::vector<Action>{Action::useAsCard, Action::useAsDestination,
                                                       Action::removeFromList, Action::eject}));
  // Indexes 1 and 2 are useAsDestination and removeFromList, as fixed by the order checked just
  // above. Here the separator comes before the removal, unlike in card menus, where it comes
  // before Eject.
  EXPECT_TRUE(row.actions[1].enabled);
  EXPECT_TRUE(row.actions[2].separatorBefore);
  // While cards copy the drive cannot become a destination.
  row = SidebarRows::otherDriveRow(drive, TransferStatus(), true);
  EXPECT_FALSE(row.actions[1].enabled);
  // A drive without its volume cannot be ejected.
  DetectedSource folder(Uuid::random(), std::nullopt, "/srv/stash", CardType::unknown, {},
                        MediaKind::video, DetectedSource::Role::otherDrive);
  EXPECT_EQ(
      actions(SidebarRows::otherDriveRow(folder, TransferStatus(), false).actions),
      (std::vector<Action>{Action::useAsCard, Action::useAsDestination, Action::removeFromList}));
}

TEST(SidebarRowsTest, CapacityRows) {
  using SidebarRows::Capacity;
  struct Case {
    std::int64_t capacity, available, queued;
    Capacity bar;
    QString value;
    QString tooltip;
  };
  // The used share is (capacity - available) / capacity, so 1000 with 250 free gives 0.75. The
  // queued share is queued / capacity, here 0.6. Each share is held between 0 and 1 separately:
  // 1500 free of 1000 gives 0, not -0.5, and 5000 queued gives 1, not 5. A capacity of zero yields
  // zeros instead of a division. The spoken value adds both shares and caps the sum, so 0.75 + 0.6
  // reads 100 percent, and 0.456 is cut off to 45. The tooltip depends on the queued bytes alone
  // and is empty when there are none.
  for (const Case& c : std::vector<Case>{
           {1000, 250, 600, {0.75, 0.6}, "100 percent", "Blue: 600 bytes waiting to be copied"},
           {1000, 250, 0, {0.75, 0}, "75 percent", ""},
           {0, 0, 5000, {0, 0}, "0 percent", "Blue: 5 KB waiting to be copied"},
           {1000, 1500, 100, {0, 0.1}, "10 percent", "Blue: 100 bytes waiting to be copied"},
           {1000, 0, 5000, {1, 1}, "100 percent", "Blue: 5 KB waiting to be copied"},
           {1000, 544, 0, {0.456, 0}, "45 percent", ""},
       }) {
    Capacity bar = SidebarRows::capacity(c.capacity, c.available, c.queued);
    // These shares are quotients of integers, so they are compared with a tolerance of a few units
    // in the last place, not bit for bit.
    EXPECT_DOUBLE_EQ(bar.used, c.bar.used) << c.capacity << " " << c.available;
    EXPECT_DOUBLE_EQ(bar.queued, c.bar.queued) << c.capacity << " " << c.available;
    EXPECT_EQ(SidebarRows::capacityValue(bar), c.value);
    EXPECT_EQ(SidebarRows::capacityTooltip(c.queued), c.tooltip);
  }

  // The last two numbers are the free bytes and then the capacity, the reverse of the argument
  // order of capacity(). Swapping them would make 250 the capacity, and the used share of 0.75
  // below would fail.
  DestinationInfo connected{"/media/crew/Main/Shoot", "Main", true, 250, 1000};
  SidebarRows::DestinationRow row = SidebarRows::destinationRow(connected, 600);
  EXPECT_EQ(row.symbol, "externaldrive");
  EXPECT_EQ(row.detail, "250 bytes free");
  // Stops the test here if there is no bar, since the next lines dereference the optional.
  ASSERT_TRUE(row.bar);
  EXPECT_DOUBLE_EQ(row.bar->used, 0.75);
  EXPECT_EQ(row.barTooltip, "Blue: 600 bytes waiting to be copied");
  EXPECT_EQ(row.tooltip, "/media/crew/Main/Shoot");

  // A disconnected destination has no bar at all instead of an empty one, even though 600 bytes
  // are still queued for it.
  DestinationInfo pulled{"/media/crew/Backup/Shoot", "Backup", false, 0, 0};
  row = SidebarRows::destinationRow(pulled, 600);
  EXPECT_EQ(row.symbol, "externaldrive.badge.xmark");
  EXPECT_EQ(row.detail, "Not connected");
  EXPECT_FALSE(row.bar);
}

TEST(CardIconTest, SymbolsByRoleKindFilesAndVolume) {
  // Its only file is a photo, so this source would get the photo symbol if the files were looked
  // at before the media kind.
  DetectedSource audioOfPhotos =
      card(true, CardType::unknown, MediaKind::audio, {{"A.JPG", 1, {}}});
  struct Case {
    const char* name;
    DetectedSource source;
    QString symbol;
  };
  // The checks run from most to least specific: role, then audio, then whether the files are all
  // photos, and last whether there is a volume. A single clip among the photos is enough to fall
  // through to the card or folder symbol. An empty file list does not count as all photos, so a
  // card that has not been read yet shows "sdcard".
  for (const Case& c : std::vector<Case>{
           {"other drive", otherDrive(), "externaldrive"},
           {"audio, even of photos", audioOfPhotos, "waveform"},
           {"photos",
            card(true, CardType::sony, MediaKind::video,
                 {{"DCIM/A.JPG", 1, {}}, {"DCIM/B.HEIC", 1, {}}}),
            "photo"},
           {"photos in a folder", card(false, CardType::sony, MediaKind::video, {{"A.JPG", 1, {}}}),
            "photo"},
           {"photo and clip",
            card(true, CardType::sony, MediaKind::video, {{"A.JPG", 1, {}}, {"C.MP4", 1, {}}}),
            "sdcard"},
           {"photo and clip in a folder",
            card(false, CardType::sony, MediaKind::video, {{"A.JPG", 1, {}}, {"C.MP4", 1, {}}}),
            "folder"},
           {"no files yet", card(true, CardType::sony, MediaKind::video, {}), "sdcard"},
           {"no files yet, folder", card(false, CardType::sony, MediaKind::video, {}), "folder"},
       }) {
    EXPECT_EQ(CardSymbol::name(c.source), c.symbol) << c.name;
  }
}

TEST(CardIconTest, PicturesWhileCameraIconsAreOn) {
  using Kind = CardIconPresenter::Choice::Kind;
  DetectedSource fx3 = card();
  fx3.cameraModel = "ILME-FX3";
  // The expected picture is looked up with the same engine function instead of being written out,
  // so renaming a picture does not break this test. The assertion guards the dereference below.
  std::optional<std::string> art = CameraArt::name(CardType::sony, std::string_view("ILME-FX3"));
  ASSERT_TRUE(art);
  EXPECT_EQ(CardIconPresenter::choose(fx3, true),
            (CardIconPresenter::Choice{Kind::art, QString::fromStdString(*art), "ILME-FX3"}));
  // Off: the symbol, also for a camera with art.
  EXPECT_EQ(CardIconPresenter::choose(fx3, false),
            (CardIconPresenter::Choice{Kind::symbol, "sdcard", ""}));

  // No art, but a style: the family's generic picture.
  DetectedSource plain = card(true, CardType::blackmagicRaw);
  std::optional<CameraStyle> style = CameraStyles::of(CardType::blackmagicRaw, std::nullopt);
  // The style picture can be expected only if the engine has no art for this type and does have a
  // style. If either changes, this check is skipped without failing.
  if (!CameraArt::name(CardType::blackmagicRaw, std::nullopt) && style) {
    EXPECT_EQ(CardIconPresenter::choose(plain, true),
              (CardIconPresenter::Choice{Kind::style,
                                         QStringLiteral("camera.") + CameraStyles::toRaw(*style),
                                         QString::fromStdString(plain.title())}));
  }
  // Neither: the symbol.
  DetectedSource unknown = card(false, CardType::unknown);
  EXPECT_EQ(CardIconPresenter::choose(unknown, true).kind, Kind::symbol);
  // Other drives never get a picture.
  DetectedSource drive = otherDrive();
  // A known card type is set on purpose: without the role check, this drive could qualify for a
  // camera picture.
  drive.cardType = CardType::sony;
  EXPECT_EQ(CardIconPresenter::choose(drive, true),
            (CardIconPresenter::Choice{Kind::symbol, "externaldrive", ""}));
}

TEST(CardIconTest, EveryPictureTheEngineCanNameIsBundledAndDrawsSomething) {
  // Gathers every name the engine lists, under the two prefixes the presenter uses: "model." for
  // art and "camera." for styles. A picture added to the engine without its resource therefore
  // fails here.
  std::vector<QString> images;
  for (std::string_view art : CameraArt::kAll) {
    // A string_view need not end in a null character, so its length is passed along.
    images.push_back(QStringLiteral("model.") + QString::fromUtf8(art.data(), art.size()));
  }
  for (CameraStyle style : CameraStyles::kAllCases) {
    images.push_back(QStringLiteral("camera.") + CameraStyles::toRaw(style));
  }
  constexpr int kSide = 64;
  // The contact sheet has 7 columns and 5 rows, room for 35 pictures. Any beyond that would still
  // be checked but would fall outside the saved image, so the row count has to grow with the list.
  QImage sheet(kSide * 7, kSide * 5, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter sheetPainter(&sheet);
  for (std::size_t index = 0; index < images.size(); ++index) {
    QSvgRenderer renderer(CardIconPresenter::resource(images[index]));
    ASSERT_TRUE(renderer.isValid()) << images[index].toStdString();
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels. Without this fill, leftover alpha values could be
    // counted as drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Finishes painting before the pixels are read back and the image is copied onto the sheet.
    painter.end();
    int drawn = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) drawn += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    }
    // A picture, not a speck: at least a tenth of the square.
    EXPECT_GT(drawn, kSide * kSide / 10) << images[index].toStdString();
    // Fills the grid row by row: index 9 lands in column 2, row 1, at x 128 and y 64.
    sheetPainter.drawImage(static_cast<int>(index % 7) * kSide, static_cast<int>(index / 7) * kSide,
                           image);
  }
  sheetPainter.end();
  // The sheet is written only when the variable is set; otherwise it stays in memory. Once a
  // folder is given, a failed save fails the test.
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOT_DIR")) {
    ASSERT_TRUE(sheet.save(QString::fromUtf8(folder) + "/camera_pictures.png"));
  }
}

}  // namespace
}  // namespace ardentwick
