// Sources in the model: cards on loop-mounted images seen through the real volume watcher,
// folders added by the user, the overlap refusals and the camera letters.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_model.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/paths.h"
#include "engine/project/card_plan.h"
#include "tests/app/model/card_mounts.h"
#include "tests/app/model/model_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/mounts.h"
#include "tests/support/run_command.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::Mounts;
using testing::ProjectDrives;
using testing::TempTree;
using testing::waitUntil;
using testing::writeFileAt;
using testing::writeSonyCard;
using Access = AppModelTestAccess;

// Answers the model's folder questions from a script, in a later turn of the event loop as a
// chooser does; a question without a scripted answer is cancelled.
class ScriptedFolderAsker : public FolderAsker {
 public:
  void chooseFolder(const FolderQuestion& question, Answered answered) override {
    questions.push_back(question);
    std::optional<fs::path> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.erase(answers.begin());
    }
    QTimer::singleShot(0, [answered = std::move(answered), answer] { answered(answer); });
  }

  std::vector<FolderQuestion> questions;
  std::vector<std::optional<fs::path>> answers;
};

class SourcesTest : public ::testing::Test {
 protected:
  SourcesTest() : m_services(m_tree.makeFolder("config")), m_drives(m_tree) {}

  AppModel& model() {
    if (!m_model) {
      m_model.emplace(m_services.settings(), m_services.recents());
      AppModel::SessionSetup setup;
      setup.driveFolders = {m_mounts.root()};
      m_model->setSessionSetup(std::move(setup));
    }
    return *m_model;
  }
  void open() { Access::show(model(), m_drives.project()); }

  // The listed source at this root, a connected one first, or null.
  const DetectedSource* listedAt(const fs::path& root) {
    const DetectedSource* found = nullptr;
    for (const DetectedSource& source : model().sources()) {
      if (paths::standardize(source.root) != paths::standardize(root)) continue;
      if (source.isConnected) return &source;
      if (found == nullptr) found = &source;
    }
    return found;
  }
  bool scannedAt(const fs::path& root) {
    const DetectedSource* source = listedAt(root);
    return source != nullptr && !source->isScanning && source->isConnected;
  }

  // Marks the listed source as started with one half in `state`: the half is queued with the
  // source's files, fingerprinted as a queued half is.
  Uuid start(const Uuid& sourceId, CardState state) {
    std::vector<DetectedSource> sources = model().sources();
    const Uuid half = Uuid::random();
    for (DetectedSource& source : sources) {
      if (source.id() != sourceId) continue;
      source.halves = {half};
      std::vector<CardHalf> halves = CardHalves::split(source.files(), source.kind);
      std::vector<SourceFile> files = halves.empty() ? std::vector<SourceFile>{} : halves[0].files;
      CardPlan plan({1, "2024-05-01"}, "A-Cam", "Card01", {m_drives.root(0) / "Card01"},
                    MediaKind::video);
      QueuedCard card(half, source.name(), source.cardType, plan,
                      CopyJob(source.root, files, plan.destinations));
      card.resumeKey = UnfinishedCards::fingerprint(files);
      Access::half(model(), half).card = card;
    }
    model().setSources(std::move(sources));
    std::map<Uuid, CardState> states = model().offloads().cardStates();
    states.insert_or_assign(half, std::move(state));
    model().offloads().setCardStates(std::move(states));
    return half;
  }

  // Lets the background work end and its results arrive.
  void settle() {
    QCoreApplication::processEvents();  // an answer the asker queued
    EXPECT_TRUE(testing::workDone(model()));
    QCoreApplication::processEvents();
  }

  TempTree m_tree;
  testing::ModelServices m_services;
  ProjectDrives m_drives;
  Mounts m_mounts;
  std::optional<AppModel> m_model;
};

TEST_F(SourcesTest, AMountedCardIsListedWithItsFamilyAndModelAndAsksForItsCamera) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mount card = m_mounts.mountExt4("FX3_CARD", "4f1c2a9e-3b7d-4e21-9a55-0c6e2f8b1d34", 16);
  writeSonyCard(card.path());
  Mount blank = m_mounts.mountExt4("SPARE", "6a2e8c1f-5d3b-4f7a-8e9c-1b2d3f4a5c6e", 16);
  open();

  ASSERT_TRUE(waitUntil([&] { return scannedAt(card.path()) && listedAt(blank.path()); }));
  const DetectedSource& listed = *listedAt(card.path());
  EXPECT_EQ(listed.cardType, CardType::sony);
  EXPECT_EQ(listed.cameraModel, "Sony FX3");
  EXPECT_EQ(listed.role, DetectedSource::Role::card);
  EXPECT_EQ(listed.kind, MediaKind::video);
  ASSERT_TRUE(listed.volume);
  EXPECT_EQ(listed.volume->name, "FX3_CARD");
  EXPECT_EQ(listed.files().size(), 2u);
  EXPECT_TRUE(listed.identity);
  EXPECT_EQ(model().pickerSource(), listed.id());

  // An empty drive is another drive, unscanned, until the user makes it a card: then it is
  // scanned and, asked for, the camera picker opens although it holds nothing.
  const DetectedSource& spare = *listedAt(blank.path());
  EXPECT_EQ(spare.role, DetectedSource::Role::otherDrive);
  EXPECT_FALSE(spare.isScanning);
  const Uuid spareId = spare.id();
  model().setPickerSource(std::nullopt);
  model().addSourceFolder(blank.path());  // dropping a listed other drive uses it as a card
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_EQ(model().source(spareId)->role, DetectedSource::Role::card);
  ASSERT_TRUE(waitUntil([&] { return model().pickerSource() == spareId; }));
  EXPECT_EQ(model().sources().size(), 2u);
}

TEST_F(SourcesTest, AStartedCardPutBackUnderAnotherFolderIsTheSameEntryOnItsNewRoot) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mount card = m_mounts.mountExt4("A001", "0d9e7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b", 16);
  writeSonyCard(card.path());
  open();
  ASSERT_TRUE(waitUntil([&] { return scannedAt(card.path()); }));
  const Uuid id = listedAt(card.path())->id();
  // Narrowed to one of its folders, as the user may do before offloading.
  std::vector<DetectedSource> sources = model().sources();
  sources[0].root = card.path() / "PRIVATE";
  model().setSources(sources);
  const Uuid half = start(id, CardState::failed("Card disconnected"));

  card.unmount();
  ASSERT_TRUE(waitUntil([&] { return !model().source(id)->isConnected; }));
  EXPECT_EQ(model().sources().size(), 1u);

  testing::Remount back = testing::Remount::ext4(card.device(), m_mounts.root() / "A001 1");
  ASSERT_TRUE(waitUntil([&] { return model().source(id)->isConnected; }));
  settle();
  ASSERT_EQ(model().sources().size(), 1u);
  const DetectedSource& again = model().sources()[0];
  EXPECT_EQ(again.id(), id);
  EXPECT_EQ(again.root, back.path() / "PRIVATE");
  EXPECT_EQ(again.volume->url, back.path());
  EXPECT_EQ(again.halves, std::vector<Uuid>{half});
  EXPECT_EQ(model().offloads().cardStates().at(half), CardState::failed("Card disconnected"));
}

TEST_F(SourcesTest, AVerifiedCardPutBackIsANewEntry) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mount card = m_mounts.mountExt4("A002", "7b6a5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d", 16);
  writeSonyCard(card.path());
  open();
  ASSERT_TRUE(waitUntil([&] { return scannedAt(card.path()); }));
  const Uuid id = listedAt(card.path())->id();
  start(id, CardState::verified());

  card.unmount();
  ASSERT_TRUE(waitUntil([&] { return !model().source(id)->isConnected; }));
  testing::Remount back = testing::Remount::ext4(card.device(), m_mounts.root() / "A002 1");
  ASSERT_TRUE(waitUntil([&] { return scannedAt(back.path()); }));
  ASSERT_EQ(model().sources().size(), 2u);
  EXPECT_EQ(model().sources()[0].id(), id);
  EXPECT_FALSE(model().sources()[0].isConnected);
  EXPECT_NE(listedAt(back.path())->id(), id);
  EXPECT_EQ(listedAt(back.path())->files().size(), 2u);
}

// Without volume UUIDs the mount folder alone cannot tell one card from another of the same
// name: only a card whose files are the waiting half's comes back as the old entry.
TEST_F(SourcesTest, WithoutUUIDsOnlyTheSameFilesBringBackAWaitingCard) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::fat);
  Mount card = m_mounts.mountFat(16, "CARD");
  writeSonyCard(card.path());
  Mount other = m_mounts.mountFat(16, "CARD");
  writeSonyCard(other.path());
  writeFileAt(other.path() / "PRIVATE/M4ROOT/CLIP/C0002.MP4", "another take");
  other.unmount();
  open();
  ASSERT_TRUE(waitUntil([&] { return scannedAt(card.path()); }));
  const DetectedSource* listed = listedAt(card.path());
  ASSERT_FALSE(listed->volume->uuid);
  const Uuid id = listed->id();
  const std::size_t cardFiles = listed->files().size();
  const Uuid half = start(id, CardState::failed("Card disconnected"));

  // Another card at the same folder: a new source; the waiting one stays disconnected.
  const fs::path folder = card.path();
  card.unmount();
  ASSERT_TRUE(waitUntil([&] { return !model().source(id)->isConnected; }));
  {
    testing::Remount impostor = testing::Remount::fat(other.image(), folder);
    ASSERT_TRUE(waitUntil([&] { return model().sources().size() == 2 && scannedAt(folder); }));
    EXPECT_NE(listedAt(folder)->id(), id);
    EXPECT_FALSE(model().source(id)->isConnected);
    EXPECT_EQ(listedAt(folder)->files().size(), cardFiles + 1);
    impostor.unmount();
    ASSERT_TRUE(waitUntil([&] { return model().sources().size() == 1; }));
  }

  // The card itself: the same entry again, with its half.
  testing::Remount back = testing::Remount::fat(card.image(), folder);
  ASSERT_TRUE(waitUntil([&] { return model().source(id)->isConnected; }));
  settle();
  ASSERT_EQ(model().sources().size(), 1u);
  EXPECT_EQ(model().sources()[0].halves, std::vector<Uuid>{half});
  EXPECT_EQ(model().sources()[0].root, folder);
}

TEST_F(SourcesTest, AnUnmountRemovesUnstartedCardsAndClosesTheirQuestions) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mount first = m_mounts.mountExt4("B001", "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f", 16);
  writeSonyCard(first.path());
  Mount second = m_mounts.mountExt4("B002", "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a", 16);
  writeSonyCard(second.path());
  const fs::path folder = m_tree.makeFolder("folders/Card");
  open();
  model().addSourceFolder(folder);
  ASSERT_TRUE(waitUntil(
      [&] { return scannedAt(first.path()) && scannedAt(second.path()) && scannedAt(folder); }));
  const Uuid firstId = listedAt(first.path())->id();
  const Uuid folderId = listedAt(folder)->id();
  EXPECT_FALSE(listedAt(folder)->volume);

  // The first card's duplicate question is shown, the folder's waits; the picker is open for
  // the second card.
  DuplicateReport report({{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 1, {}}}, {}, "Day01, A-Cam, Card01");
  CardHalf half{MediaKind::video, {}};
  Access::duplicateQueue(model()) = {{firstId, {half}, {report}}, {folderId, {half}, {report}}};
  model().offloads().showNextDuplicatePrompt();
  const Uuid secondId = listedAt(second.path())->id();
  model().setPickerSource(secondId);
  QSignalSpy sourcesChanged(&model(), &AppModel::sourcesChanged);

  first.unmount();
  ASSERT_TRUE(waitUntil([&] { return model().source(firstId) == nullptr; }));
  ASSERT_TRUE(model().pendingAlert());
  EXPECT_EQ(model().pendingAlert()->id(),
            (PendingAlert{PendingAlert::Duplicates{folderId, {}}}.id()));
  EXPECT_EQ(Access::duplicateQueue(model()).size(), 1u);
  EXPECT_EQ(model().pickerSource(), secondId);

  second.unmount();
  ASSERT_TRUE(waitUntil([&] { return model().source(secondId) == nullptr; }));
  EXPECT_FALSE(model().pickerSource());
  // The folder belongs to no volume: no unmount takes it.
  ASSERT_EQ(model().sources().size(), 1u);
  EXPECT_EQ(model().sources()[0].id(), folderId);

  sourcesChanged.clear();
  Access::removeSources(model(), {});
  EXPECT_EQ(sourcesChanged.count(), 0);
}

TEST_F(SourcesTest, AProbeIsDroppedWhenItsVolumeWentOrItsSessionEnded) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  {
    Mount card = m_mounts.mountExt4("C001", "3e4f5a6b-7c8d-4e9f-0a1b-2c3d4e5f6a7b", 16);
    writeSonyCard(card.path());
    open();  // the watcher reports the card at once and its probe starts
    card.unmount();
    settle();
    QTest::qWait(200);
    EXPECT_TRUE(model().sources().empty());
  }
  {
    Mount card = m_mounts.mountExt4("C002", "4f5a6b7c-8d9e-4f0a-1b2c-3d4e5f6a7b8c", 16);
    writeSonyCard(card.path());
    open();
    Access::close(model());
    settle();
    QTest::qWait(200);
    EXPECT_TRUE(model().sources().empty());
  }
}

TEST_F(SourcesTest, AddedFoldersAreCardsAndOverlapsWithTheProjectAreRefused) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  const fs::path file = m_tree.writeFile("loose/clip.mp4", "x");
  const fs::path folder = m_tree.makeFolder("loose/Card");
  // The project's main drive is a volume of its own, so its folder is named by the drive.
  Mount drive = m_mounts.mountExt4("SHOOT_MAIN", "5a6b7c8d-9e0f-4a1b-2c3d-4e5f6a7b8c9d", 16);
  ProjectDrives onDrive(m_tree, {drive.path(), m_tree.makeFolder("drives/spare")}, "Night");
  Access::show(model(), onDrive.project());
  QTest::qWait(200);
  EXPECT_TRUE(model().sources().empty());  // a project drive is never a source

  model().addSourceFolder(file);
  model().addSourceFolder(m_tree.at("loose/missing"));
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_TRUE(model().sources().empty());

  struct Case {
    fs::path folder;
    std::string verb;
  };
  const fs::path root = onDrive.root(0);
  for (const Case& refused : {Case{root, "holds"}, Case{drive.path(), "holds"},
                              Case{root / "01_Footage", "is part of"}}) {
    SCOPED_TRACE(refused.folder.string());
    model().setPresentedError(std::nullopt);
    model().addSourceFolder(refused.folder);
    ASSERT_TRUE(testing::workDone(model()));
    ASSERT_TRUE(model().presentedError());
    EXPECT_EQ(model().presentedError()->title().toStdString(),
              "\u201C" + refused.folder.filename().string() + "\u201D can't be offloaded.");
    EXPECT_EQ(model().presentedError()->message().toStdString(),
              "It " + refused.verb +
                  " this project's folder on SHOOT_MAIN. Choose a card or a folder outside the "
                  "project.");
  }
  EXPECT_TRUE(model().sources().empty());

  // An empty folder is a card without files and opens no picker.
  model().addSourceFolder(folder);
  ASSERT_TRUE(waitUntil([&] { return scannedAt(folder); }));
  model().addSourceFolder(folder);  // already listed
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_EQ(model().sources().size(), 1u);
  EXPECT_FALSE(model().pickerSource());
  EXPECT_EQ(model().sources()[0].name(), "Card");
}

// A folder on a drive that hangs holds no other folder: one added after it is listed at once,
// and so is one added after the project was closed and opened again; the hung folder, once its
// drive answers, never joins a session other than the one it was added in.
TEST_F(SourcesTest, AFolderOnAHungDriveHoldsNoLaterFolder) {
  const fs::path backing = m_tree.makeFolder("hung-backing");
  fs::create_directories(backing / "Card/CLIP");
  const fs::path mountPoint = m_tree.makeFolder("hung");
  std::optional<testing::StallingDrive> drive;
  try {
    drive.emplace(backing, mountPoint);
  } catch (const std::exception& error) {
    if (testing::isContinuousIntegration()) FAIL() << error.what();
    GTEST_SKIP() << error.what();
  }
  const fs::path hung = mountPoint / "Card";
  const fs::path local = m_tree.makeFolder("cards/Local");
  const fs::path later = m_tree.makeFolder("cards/Later");
  const auto shortly = std::chrono::seconds(5);
  open();

  drive->stall(std::chrono::seconds(30));
  model().addSourceFolder(hung);
  model().addSourceFolder(local);
  EXPECT_TRUE(waitUntil([&] { return scannedAt(local); }, shortly))
      << "the folder on the hung drive held the local one";
  EXPECT_TRUE(drive->stalled());
  EXPECT_EQ(listedAt(hung), nullptr);

  // The project closes while the hung folder is still being looked at; it goes with its session.
  Access::close(model());
  open();
  model().addSourceFolder(later);
  EXPECT_TRUE(waitUntil([&] { return scannedAt(later); }, shortly))
      << "the pending folder of the closed project held the next project's folder";
  drive->answer();
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_EQ(listedAt(hung), nullptr) << "a folder of the closed project joined the next one";
  EXPECT_EQ(model().sources().size(), 1u);
}

// A started card on the drive of a project folder is refused when retried, naming the drive.
TEST_F(SourcesTest, ACardOnAProjectDriveIsRefusedNamingTheDrive) {
  open();
  const std::vector<ProtectedFolder> protectedFolders = model().protectedFolders();
  const fs::path root = m_drives.root(1);
  VolumeInfo volume(root.parent_path(), "BACKUP", std::nullopt, false, false, true);
  DetectedSource card(Uuid::random(), volume, root.parent_path(), CardType::sony,
                      {{"CLIP/C0001.MP4", 10, {}}}, MediaKind::video, DetectedSource::Role::card);
  card.letter = "A";
  const Uuid half = Uuid::random();
  card.halves = {half};
  model().setSources({card});
  model().offloads().setCardStates({{half, CardState::failed("x")}});

  // The drives are compared with the card off the GUI thread.
  model().offloads().retry(card.id());
  ASSERT_TRUE(waitUntil([&] { return model().presentedError().has_value(); }));
  EXPECT_EQ(model().presentedError()->title().toStdString(),
            "\u201C" + card.label() + "\u201D can't be offloaded.");
  EXPECT_EQ(model().presentedError()->message().toStdString(),
            "This project has a folder on the same drive (" +
                destinationNames(m_drives.project().roots).at(root) +
                "). Nothing is ever copied onto a card.");
}

TEST_F(SourcesTest, ACardNarrowedToOneOfItsFoldersIsTheSameEntryScannedThere) {
  open();
  ScriptedFolderAsker asker;
  model().setFolderAsker(&asker);

  // A chosen folder is added as a card; it lies on no volume of its own, so it cannot be
  // narrowed.
  const fs::path loose = m_tree.makeFolder("loose/Card");
  asker.answers = {loose};
  model().chooseSourceFolder();
  ASSERT_TRUE(waitUntil([&] { return scannedAt(loose); }));
  ASSERT_EQ(asker.questions.size(), 1u);
  EXPECT_EQ(asker.questions[0],
            (FolderQuestion{QStringLiteral("Add"),
                            QStringLiteral("Choose a card or folder to offload. It's only read, "
                                           "never changed."),
                            std::nullopt}));
  model().chooseSubfolder(listedAt(loose)->id());
  EXPECT_EQ(asker.questions.size(), 1u);

  // A card with its camera letter, its volume's mount point as its root.
  const fs::path cardRoot = m_tree.makeFolder("cards/FX3_CARD");
  writeSonyCard(cardRoot);
  writeFileAt(cardRoot / "DCIM/100MSDCF/DSC00001.JPG", "not much of a photo");
  DetectedSource card(Uuid::random(),
                      VolumeInfo(cardRoot, "FX3_CARD", std::nullopt, false, false, true), cardRoot,
                      CardType::sony, {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 10, {}}}, MediaKind::video,
                      DetectedSource::Role::card);
  card.letter = "B";
  card.cameraModel = "Sony FX3";
  const Uuid id = card.id();
  model().setSources({card});
  auto asked = [&](const std::optional<fs::path>& answer) {
    const std::size_t before = asker.questions.size();
    model().setPresentedError(std::nullopt);
    asker.answers = {answer};
    model().chooseSubfolder(id);
    EXPECT_EQ(asker.questions.size(), before + 1);
    settle();
  };

  // Cancelled, or a folder off the card: the card stays as it was.
  asked(std::nullopt);
  EXPECT_EQ(asker.questions.back(),
            (FolderQuestion{QStringLiteral("Use Folder"),
                            QStringLiteral("Choose the folder on \u201CFX3_CARD\u201D to offload. "
                                           "Its contents keep their structure."),
                            cardRoot}));
  EXPECT_FALSE(model().presentedError());
  asked(m_tree.makeFolder("elsewhere"));
  ASSERT_TRUE(model().presentedError());
  EXPECT_EQ(model().presentedError()->title(),
            QStringLiteral("That folder isn't on \u201CFX3_CARD\u201D."));
  EXPECT_EQ(model().presentedError()->message(),
            QStringLiteral("Choose a folder on the card, or use Add Source Folder\u2026 for "
                           "another one."));
  EXPECT_EQ(model().source(id)->root, cardRoot);
  EXPECT_EQ(model().source(id)->files().size(), 1u);

  // One of its folders: the same entry, rooted there and scanned again, keeping its family,
  // letter and volume; the picker does not open for a card that has its letter.
  asked(cardRoot / "PRIVATE");
  ASSERT_TRUE(waitUntil([&] { return !model().source(id)->isScanning; }));
  const DetectedSource& narrowed = *model().source(id);
  EXPECT_FALSE(model().presentedError());
  EXPECT_EQ(narrowed.root, cardRoot / "PRIVATE");
  std::vector<std::string> paths;
  for (const SourceFile& file : narrowed.files()) paths.push_back(file.relativePath);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"M4ROOT/CLIP/C0001.MP4", "M4ROOT/CLIP/C0001M01.XML"}));
  EXPECT_EQ(narrowed.letter, "B");
  EXPECT_EQ(narrowed.cardType, CardType::sony);
  EXPECT_EQ(narrowed.kind, MediaKind::video);
  EXPECT_TRUE(narrowed.cameraModel);
  EXPECT_EQ(narrowed.volume->url, cardRoot);
  EXPECT_FALSE(model().pickerSource());
  EXPECT_EQ(model().sources().size(), 1u);

  // A card that started, or waits for its duplicate answer, is not asked about.
  for (bool started : {true, false}) {
    std::vector<DetectedSource> sources = model().sources();
    for (DetectedSource& source : sources) {
      if (source.id() != id) continue;
      source.halves = started ? std::vector<Uuid>{Uuid::random()} : std::vector<Uuid>{};
      source.isAwaitingChoice = !started;
    }
    model().setSources(sources);
    const std::size_t before = asker.questions.size();
    model().chooseSubfolder(id);
    EXPECT_EQ(asker.questions.size(), before) << (started ? "started" : "awaiting");
  }
}

TEST_F(SourcesTest, AFolderInsideTheProjectIsNoCardToNarrowTo) {
  open();
  ScriptedFolderAsker asker;
  model().setFolderAsker(&asker);
  // A "card" whose volume holds the project's main drive folder.
  const fs::path drive = m_drives.root(0).parent_path();
  DetectedSource card(Uuid::random(), VolumeInfo(drive, "MAIN", std::nullopt, false, false, true),
                      drive / "elsewhere", CardType::unknown, {}, MediaKind::video,
                      DetectedSource::Role::card);
  model().setSources({card});
  asker.answers = {m_drives.root(0) / "01_Footage"};
  model().chooseSubfolder(card.id());
  ASSERT_TRUE(waitUntil([&] { return model().presentedError().has_value(); }));
  EXPECT_EQ(model().presentedError()->title(),
            QStringLiteral("\u201C01_Footage\u201D can't be offloaded."));
  EXPECT_TRUE(model().presentedError()->message().startsWith(
      QStringLiteral("It is part of this project's folder on ")));
  // Any mount or unmount elsewhere on the machine refreshes the list, which then drops a card
  // on the project's drive; listed or not, it was never narrowed into the project.
  for (const DetectedSource& listed : model().sources()) {
    EXPECT_NE(paths::standardize(listed.root), paths::standardize(m_drives.root(0) / "01_Footage"));
  }
  if (const DetectedSource* listed = model().source(card.id())) {
    EXPECT_EQ(listed->root, drive / "elsewhere");
  }
}

TEST_F(SourcesTest, OnlySourcesThatHaveNotStartedAreRemovedFromTheList) {
  open();
  auto folderCard = [&](const std::string& name) {
    DetectedSource source(Uuid::random(), std::nullopt, m_tree.makeFolder("cards/" + name),
                          CardType::sony, {{"CLIP/C0001.MP4", 10, {}}}, MediaKind::video,
                          DetectedSource::Role::card);
    source.letter = "A";
    return source;
  };
  const DetectedSource first = folderCard("first");
  const DetectedSource second = folderCard("second");
  const DetectedSource third = folderCard("third");
  model().setSources({first, second, third});
  start(third.id(), CardState::copying(0.5, 10, 5, 10));

  // The first card's duplicate question shows, the second's waits; the picker is open for the
  // first.
  DuplicateReport report({{"CLIP/C0001.MP4", 10, {}}}, {}, "Day01, A-Cam, Card01");
  CardHalf half{MediaKind::video, {}};
  Access::duplicateQueue(model()) = {{first.id(), {half}, {report}},
                                     {second.id(), {half}, {report}}};
  model().offloads().showNextDuplicatePrompt();
  model().setPickerSource(first.id());

  model().removeFromList(third.id());
  model().removeFromList(Uuid::random());
  EXPECT_EQ(model().sources().size(), 3u);

  model().removeFromList(first.id());
  EXPECT_EQ(model().source(first.id()), nullptr);
  EXPECT_FALSE(model().pickerSource());
  ASSERT_TRUE(model().pendingAlert());
  EXPECT_EQ(model().pendingAlert()->id(),
            (PendingAlert{PendingAlert::Duplicates{second.id(), {}}}.id()));
  EXPECT_EQ(Access::duplicateQueue(model()).size(), 1u);
  ASSERT_EQ(model().sources().size(), 2u);
  EXPECT_EQ(model().sources()[0].id(), second.id());
  EXPECT_EQ(model().sources()[1].id(), third.id());
}

TEST_F(SourcesTest, CameraLetters) {
  OpenProject project = m_drives.project();
  project.state.cameraAssignments = {{"FX3", "C"}, {"C70", "B"}};
  Access::show(model(), project);

  auto source = [](std::optional<std::string> model, std::optional<std::string> letter,
                   CardType type = CardType::sony) {
    DetectedSource made(Uuid::random(), std::nullopt, "/cards/x", type,
                        {{"CLIP/C0001.MP4", 10, {}}}, MediaKind::video, DetectedSource::Role::card);
    made.cameraModel = std::move(model);
    made.letter = std::move(letter);
    return made;
  };
  struct Case {
    const char* name;
    DetectedSource asked;
    std::vector<DetectedSource> others;
    std::string letter;
  };
  std::vector<DetectedSource> allTaken;
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    allTaken.push_back(source({}, std::string(1, letter)));
  const std::vector<Case> cases = {
      {"recorded model keeps its letter though in use", source("FX3", {}), {source({}, "C")}, "C"},
      {"first letter neither taken nor assigned", source("FX6", {}), {source({}, "A")}, "D"},
      {"its own letter", source("FX6", "Q"), {}, "Q"},
      {"family name without a model", source({}, {}, CardType::canon), {}, "A"},
      {"every letter taken", source("FX9", {}), allTaken, "A"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<DetectedSource> sources = test.others;
    sources.push_back(test.asked);
    model().setSources(sources);
    EXPECT_EQ(model().suggestedLetter(test.asked.id()), test.letter);
  }
  EXPECT_EQ(model().suggestedLetter(Uuid::random()), "A");

  // Choosing: a letter makes a video card; audio only for a card of unknown family; a started
  // card keeps what it has; the picker closes only for its own card.
  DetectedSource sony = source("FX3", {});
  DetectedSource unknown = source({}, "B", CardType::unknown);
  DetectedSource started = source("FX3", "A");
  started.halves = {Uuid::random()};
  model().setSources({sony, unknown, started});
  model().setPickerSource(sony.id());
  model().assign("E", unknown.id());
  EXPECT_EQ(model().pickerSource(), sony.id());
  model().assignAudio(sony.id());
  EXPECT_EQ(model().source(sony.id())->kind, MediaKind::video);
  model().assign("D", sony.id());
  EXPECT_EQ(model().source(sony.id())->letter, "D");
  EXPECT_FALSE(model().pickerSource());
  model().setPickerSource(unknown.id());
  model().assignAudio(unknown.id());
  EXPECT_EQ(model().source(unknown.id())->kind, MediaKind::audio);
  EXPECT_FALSE(model().source(unknown.id())->letter);
  EXPECT_FALSE(model().pickerSource());
  model().assign("Z", started.id());
  EXPECT_EQ(model().source(started.id())->letter, "A");
}

}  // namespace
}  // namespace ardentwick
