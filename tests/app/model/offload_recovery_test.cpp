// Cards on two loop-mounted ext4 drives after something went wrong: a drive whose mount folder
// stayed behind, a program killed between the record and the reports or while it wrote its
// resume markers, a card that resumes onto nearly full drives, and names that are not UTF-8.
// States a kill leaves are laid out as the program leaves them at that moment.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/project_window/footer_bar_presenter.h"
#include "engine/copy/space_check.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "engine/sources/card_halves.h"
#include "tests/app/model/card_mounts.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/model/offload_fixture.h"
#include "tests/support/mounts.h"
#include "tests/support/pdf_words.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::filesBelow;
using testing::MountKind;
using testing::ProjectDrives;
using testing::waitFor;
using testing::waitUntil;

const std::vector<std::string> kSonyFiles = {"PRIVATE/M4ROOT/CLIP/C0001.MP4",
                                             "PRIVATE/M4ROOT/CLIP/C0001M01.XML"};

// The words of the PDF line that starts with `label`, after the label, joined by blanks.
std::string pdfLine(const fs::path& pdf, const std::string& label) {
  const std::vector<testing::PdfWord> words = testing::pdfWords(pdf);
  auto start = std::find_if(words.begin(), words.end(),
                            [&](const testing::PdfWord& word) { return word.text == label; });
  if (start == words.end()) return "no " + label;
  std::string line;
  for (auto word = std::next(start); word != words.end(); ++word) {
    if (word->page != start->page || std::abs(word->top - start->top) > 1) break;
    if (!line.empty()) line += " ";
    line += word->text;
  }
  return line;
}

// Takes every free block of the drive mounted at `folder`, root's reserve too, with one file.
void fillDrive(const fs::path& folder) {
  const fs::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  off_t end = 0;
  for (off_t chunk = off_t{1} << 30; chunk >= 4096;) {
    if (::fallocate(fd, 0, end, chunk) == 0) {
      end += chunk;
    } else {
      chunk /= 2;
    }
  }
  const std::string block(4096, 'f');
  while (::pwrite(fd, block.data(), block.size(), end) > 0) end += static_cast<off_t>(block.size());
  ::fsync(fd);
  ::close(fd);
}

// Two ext4 project drives of 600 MiB (room for the start check's headroom; the images are
// sparse) and an ext4 card holding a Sony clip.
class OffloadRecoveryTest : public testing::OffloadFixture {
 protected:
  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
    m_main.emplace(m_mounts.mountExt4("MAIN_SSD", "3b6f1d2e-8a47-4c55-9e10-2f3a4b5c6d7e", 600));
    m_backup.emplace(m_mounts.mountExt4("BACKUP", "7c2e9a41-5b3d-4f6e-8a1b-0c9d8e7f6a5b", 600));
    m_card.emplace(m_mounts.mountExt4("FX3_CARD", "1e2d3c4b-5a69-4788-9a0b-c1d2e3f4a5b6", 64));
    testing::writeSonyCard(m_card->path());
  }

  // The project in a folder of each drive.
  void projectOnBothDrives() {
    m_drives.emplace(m_tree, std::vector<fs::path>{m_main->path(), m_backup->path()});
  }

  std::vector<fs::path> roots() const { return m_drives->project().roots; }

  // Where the card's one half goes into Card01 of today on every drive.
  CardPlan cardOne() const {
    const Layout::DayFolder day = Layout::dayFor(dates::now(), roots(), false);
    std::vector<fs::path> folders;
    for (const fs::path& root : roots()) {
      folders.push_back(Layout::capturedRoot(root, MediaKind::video) / day.name() / "A-Cam" /
                        "Card01");
    }
    return CardPlan(day, "A-Cam", "Card01", folders, MediaKind::video);
  }
  // The resume key the model gives the listed card's video half.
  std::string fingerprintOf(const Uuid& source) {
    const DetectedSource* listed = model().source(source);
    std::vector<CardHalf> halves = CardHalves::split(listed->files(), listed->kind);
    return UnfinishedCards::fingerprint(halves.at(0).files);
  }

  // The card offered again in a new session, as the card put back after the program started
  // again: the duplicate question it raises, nothing when there is none.
  std::optional<DuplicatePrompt> offeredAgain(Uuid& again) {
    again = openWithCard(m_card->path());
    model().offloads().offload();
    EXPECT_TRUE(testing::stepsDone(model()));
    if (!model().pendingAlert()) return std::nullopt;
    const auto* question = std::get_if<PendingAlert::Duplicates>(&model().pendingAlert()->value);
    if (question == nullptr) return std::nullopt;
    return question->prompt;
  }
  // "New only" answers the question: true once the card's halves have verified.
  bool copiedNewOnly(const Uuid& again) {
    model().offloads().resolveDuplicates(DuplicateChoice::newOnly, again);
    EXPECT_TRUE(testing::stepsDone(model()));
    return offloadEnded(again) && verified(again);
  }

  // The listed card `id` offloaded: true once it verified on the project's drives.
  bool offloadedToBothDrives(const Uuid& id) {
    model().offloads().offload();
    EXPECT_TRUE(testing::stepsDone(model()));
    return offloadEnded(id) && verified(id);
  }
  bool offloadEnded(const Uuid& id) {
    return waitFor([&] { return ended(id); }, std::chrono::seconds(60));
  }
  std::vector<std::string> markersOn(std::size_t drive) {
    return testing::namesIn(m_drives->root(drive) / UnfinishedCards::kFolder);
  }
};

// A project whose main root is the top of an ext4 drive. The drive is unmounted and its mount
// folder stays behind, empty, on the system disk: the next card is offered to one drive (the
// single-drive question), copied and recorded there only, and nothing at all is made under the
// mount folder.
TEST_F(OffloadRecoveryTest, ADriveWhoseMountFolderStayedBehindGetsNothing) {
  m_drives.emplace(ProjectDrives::inFolders(m_tree, {m_main->path(), m_backup->path() / "Shoot"}));
  const Uuid first = openWithCard(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(offloadEnded(first));
  ASSERT_TRUE(verified(first));
  EXPECT_EQ(filesBelow(captured(0, MediaKind::video, "Card01")), kSonyFiles);
  // The card's proxies are made while the drive is there.
  ASSERT_TRUE(waitFor([&] { return !model().proxies().isMaking(); }, std::chrono::seconds(60)));

  const fs::path mountFolder = m_main->path();
  m_main->unmount();
  ASSERT_TRUE(fs::is_directory(mountFolder));
  EXPECT_TRUE(waitFor([&] { return !model().destinationInfo().at(0).isConnected; }))
      << "the sidebar says the drive is not connected";
  EXPECT_EQ(model().project()->availableRoots(), std::vector<fs::path>{m_drives->root(1)});

  testing::Mount secondCard =
      m_mounts.mountExt4("FX3_CARD2", "2f3e4d5c-6b7a-4899-8a0b-1c2d3e4f5a6b", 64);
  testing::writeSonyCard(secondCard.path(), "C0002");
  const Uuid second = cardListed(secondCard.path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(model().pendingAlert());
  EXPECT_TRUE(std::holds_alternative<PendingAlert::SingleDrive>(model().pendingAlert()->value))
      << model().pendingAlert()->id();
  EXPECT_TRUE(model().source(second)->halves.empty());

  // "Offload to One Drive", as the window answers the question.
  model().setPendingAlert(std::nullopt);
  model().offloads().setSingleDriveConfirmed(true);
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  model().offloads().setSingleDriveConfirmed(false);
  ASSERT_TRUE(offloadEnded(second));
  EXPECT_TRUE(verified(second));
  EXPECT_EQ(testing::treeOf(mountFolder), std::vector<std::string>{})
      << "nothing on the system disk";

  // The record says the card is on the backup only, and so does its report.
  std::optional<ProjectState> record = ProjectStore::load({m_drives->root(1)});
  ASSERT_TRUE(record);
  const std::string backup = DestinationIdentity::of(m_drives->root(1));
  int recorded = 0;
  for (const FileRecord& file : record->records) {
    if (file.card != "Card02") continue;
    ++recorded;
    EXPECT_EQ(file.copies, std::vector<std::string>{backup}) << file.relativePath;
    EXPECT_TRUE(file.verified);
  }
  EXPECT_EQ(recorded, 2);
  EXPECT_EQ(filesBelow(captured(1, MediaKind::video, "Card02")),
            (std::vector<std::string>{"PRIVATE/M4ROOT/CLIP/C0002.MP4",
                                      "PRIVATE/M4ROOT/CLIP/C0002M01.XML"}));
  fs::path pdf;
  for (const std::string& name : filesBelow(Layout::reportsDir(m_drives->root(1)))) {
    if (name.find("Card02") != std::string::npos && name.ends_with(".pdf")) {
      pdf = Layout::reportsDir(m_drives->root(1)) / name;
    }
  }
  ASSERT_FALSE(pdf.empty());
  EXPECT_EQ(pdfLine(pdf, "Destinations"), destinationNames(roots()).at(roots()[1]));
  EXPECT_EQ(pdfLine(pdf, "Result"), "Safe to format");
  EXPECT_TRUE(waitFor([&] {
    std::vector<std::string> posted = notices();
    return std::find(posted.begin(), posted.end(), "A-Cam Card02 is safe to format") !=
           posted.end();
  }));
}

// A drive pulled while the card's one clip waits to be made into a proxy, the pulled drive's
// project at the top of it (its mount folder stays behind, empty): nothing is made under the
// mount folder, and the card's proxy state says what could not be done.
class ProxiesAfterADriveWasPulled : public OffloadRecoveryTest {
 protected:
  // The project at the top of drive `pulled`, in a folder of the other; the card offloaded and
  // drive `pulled` unmounted while its clip waits. The card's final proxy text.
  std::string pullDuringProxies(std::size_t pulled) {
    testing::Mount& top = pulled == 0 ? *m_main : *m_backup;
    testing::Mount& other = pulled == 0 ? *m_backup : *m_main;
    std::vector<fs::path> projectRoots = {top.path(), other.path() / "Shoot"};
    if (pulled == 1) std::swap(projectRoots[0], projectRoots[1]);
    m_drives.emplace(ProjectDrives::inFolders(m_tree, projectRoots));
    auto gate = std::make_shared<testing::Gate>("clip");
    Access::setPipelineMaker(model(), [gate](ProxyScale scale, ProxyCodec codec) {
      return ProxyPipeline(
          scale, codec, CopyEngine(),
          [gate, scale, codec](const fs::path& source, const fs::path& destination,
                               const ProxyMaker::Progress& progress, std::stop_token stop) {
            gate->pass("clip");
            ProxyMaker(scale, codec).make(source, destination, progress, stop);
          });
    });
    const Uuid id = openWithCard(m_card->path());
    model().offloads().offload();
    EXPECT_TRUE(offloadEnded(id));
    EXPECT_TRUE(verified(id));
    EXPECT_TRUE(waitFor([&] { return gate->reached(); }, std::chrono::seconds(60)));
    top.unmount();
    gate->open();
    EXPECT_TRUE(waitFor([&] { return !model().proxies().isMaking(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(fs::is_directory(top.path()));
    EXPECT_EQ(testing::treeOf(top.path()), std::vector<std::string>{})
        << "nothing on the system disk";
    auto state = model().proxies().states().find(id);
    if (state == model().proxies().states().end()) return "no proxy state";
    return ProxyText::summary(state->second, std::nullopt);
  }
  // The proxies made on the drive that stayed.
  std::vector<std::string> proxiesOn(std::size_t drive) {
    return filesBelow(m_drives->root(drive) / "01_Footage/02_Proxies");
  }
};

TEST_F(ProxiesAfterADriveWasPulled, TheMainDriveIsDisconnectedAndNothingIsMirrored) {
  EXPECT_EQ(pullDuringProxies(0), ProxyPipeline::kDriveDisconnected);
  EXPECT_EQ(proxiesOn(1), std::vector<std::string>{});
}

TEST_F(ProxiesAfterADriveWasPulled, TheProxyIsMadeOnTheMainDriveAndTheBackupIsSkipped) {
  EXPECT_EQ(pullDuringProxies(1), ProxyPipeline::kMirrorFailed);
  const std::string day = Layout::dayFor(dates::now(), roots(), false).name();
  EXPECT_EQ(proxiesOn(0),
            std::vector<std::string>{day + "/A-Cam/Card01/PRIVATE/M4ROOT/CLIP/C0001.mov"});
}

// The program was killed right after the recorder saved the half's records, while the reports
// were written: the main drive has the hash list only, the backup no report, and both drives
// the card's resume marker. Offered again, nothing is copied; the reports each drive lacks are
// written and the markers go.
TEST_F(OffloadRecoveryTest, ReportsAKillLeftUnwrittenAreWrittenWhenTheCardIsOfferedAgain) {
  projectOnBothDrives();
  const Uuid id = openWithCard(m_card->path());
  ASSERT_TRUE(offloadedToBothDrives(id));
  const QueuedCard half = *model().offloads().queuedCard(model().source(id)->halves.at(0));
  endModel();

  const std::string base = half.plan.day.name() + "_A-Cam_Card01";
  std::vector<fs::path> reports;
  for (std::size_t drive = 0; drive < 2; ++drive) {
    const fs::path folder = Layout::reportsDir(m_drives->root(drive));
    ASSERT_EQ(filesBelow(folder), (std::vector<std::string>{base + ".mhl", base + ".pdf"}));
    fs::remove(folder / (base + ".pdf"));
    if (drive == 1) fs::remove(folder / (base + ".mhl"));
    UnfinishedCards::mark(half.plan.destinations[drive], *half.resumeKey, half.plan);
  }
  const fs::path earlierList = Layout::reportsDir(m_drives->root(0)) / (base + ".mhl");
  const std::string earlierText = m_tree.readFile(earlierList);

  Uuid again;
  ASSERT_TRUE(offeredAgain(again));
  ASSERT_TRUE(copiedNewOnly(again));

  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    const fs::path folder = Layout::reportsDir(m_drives->root(drive));
    EXPECT_EQ(filesBelow(folder), (std::vector<std::string>{base + ".mhl", base + ".pdf"}));
    EXPECT_TRUE(markersOn(drive).empty());
    EXPECT_FALSE(fs::exists(captured(drive, MediaKind::video, "Card02"))) << "no copy again";
    EXPECT_EQ(filesBelow(captured(drive, MediaKind::video, "Card01")), kSonyFiles);
    if (fs::exists(folder / (base + ".pdf"))) {
      EXPECT_EQ(pdfLine(folder / (base + ".pdf"), "Result"), "Safe to format");
    }
  }
  EXPECT_EQ(m_tree.readFile(earlierList), earlierText) << "a report that was there stays";
  const std::string written =
      m_tree.readFile(Layout::reportsDir(m_drives->root(1)) / (base + ".mhl"));
  for (const std::string& file : kSonyFiles) {
    EXPECT_NE(written.find("<file>" + file + "</file>"), std::string::npos) << file;
  }
  EXPECT_TRUE(Access::missingReports(model()).empty());
}

// The program was killed while the first half's markers were written: the main drive has the
// card's marker and a part file in Card01, the backup an empty Card01 and the temporary file of
// its marker. Offered again, the card resumes into Card01 on both drives, and what the killed
// run left is gone once it is copied.
TEST_F(OffloadRecoveryTest, AKillWhileMarkersWereWrittenResumesIntoTheSameCardFolder) {
  projectOnBothDrives();
  const Uuid id = openWithCard(m_card->path());
  const CardPlan plan = cardOne();
  fs::create_directories(plan.destinations[0]);
  UnfinishedCards::mark(plan.destinations[0], fingerprintOf(id), plan);
  m_tree.writeFile(plan.destinations[0] / "PRIVATE/M4ROOT/CLIP/.C0001.MP4.qovapart", "partial");
  fs::create_directories(plan.destinations[1]);
  const fs::path marker = UnfinishedCards::markerURL(plan.destinations[1], MediaKind::video);
  const fs::path temporary =
      marker.parent_path() / ("." + marker.filename().string() + ".Qx81Zp.tmp");
  m_tree.writeFile(temporary, "{\"fingerprint\":\"");

  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  EXPECT_TRUE(model().offloads().resumedSources().count(id) > 0);
  ASSERT_TRUE(offloadEnded(id));
  EXPECT_TRUE(verified(id));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(filesBelow(plan.destinations[drive]), kSonyFiles);
    EXPECT_FALSE(fs::exists(captured(drive, MediaKind::video, "Card02")));
    EXPECT_TRUE(markersOn(drive).empty());
  }
  ASSERT_TRUE(waitFor([&] { return notices().size() == 1; }));
  EXPECT_EQ(notices()[0], "A-Cam Card01 is safe to format");
}

// A card quit part way onto drives that are nearly full: what is on the drives already needs no
// room again, so the start check lets the card resume. The card is a 24 MB clip copied before
// the quit and the Sony clip left to copy; each drive keeps 4 MB beyond what is left plus the
// headroom.
TEST_F(OffloadRecoveryTest, ACardThatResumesNeedsRoomOnlyForWhatIsLeft) {
  projectOnBothDrives();
  const std::string copiedFile = "PRIVATE/M4ROOT/CLIP/A0001.MP4";
  m_tree.writeFileOfSize(m_card->path() / copiedFile, 24'000'000, 7);
  const Uuid id = openWithCard(m_card->path());
  const CardPlan plan = cardOne();
  const std::string fingerprint = fingerprintOf(id);
  const std::int64_t left = model().source(id)->totalBytes() - 24'000'000;
  for (const fs::path& folder : plan.destinations) {
    fs::create_directories((folder / copiedFile).parent_path());
    fs::copy_file(m_card->path() / copiedFile, folder / copiedFile);
    UnfinishedCards::mark(folder, fingerprint, plan);
    const fs::path filler = Layout::projectRoot(folder) / "filler";
    const std::int64_t spare =
        SpaceCheck::available(folder) - (left + SpaceCheck::kHeadroom + 4'000'000);
    ASSERT_GT(spare, 0);
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::posix_fallocate(fd, 0, spare), 0);
    ::close(fd);
  }

  // The footer, asked as the window asks it, agrees with the start check.
  model().refreshDestinations();
  const FooterBar::Summary footer = FooterBar::summary(
      model().offloads().bytesToCopy(), model().destinationInfo(), model().destinationSpaces());
  EXPECT_FALSE(footer.isWarning) << footer.text;
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  EXPECT_FALSE(model().pendingAlert()) << model().pendingAlert()->id();
  EXPECT_TRUE(model().offloads().resumedSources().count(id) > 0);
  ASSERT_TRUE(offloadEnded(id));
  EXPECT_TRUE(verified(id));
  for (const fs::path& folder : plan.destinations) {
    std::vector<std::string> expected = kSonyFiles;
    expected.insert(expected.begin(), copiedFile);
    EXPECT_EQ(filesBelow(folder), expected);
  }
}

// The card offered again, its recorded copy of a clip on the main drive no longer holding the
// card's bytes: that copy is set aside and the clip copied again into the new card folder, and
// the earlier record no longer claims a copy on the main drive, on both drives' records.
TEST_F(OffloadRecoveryTest, ARecordedCopySetAsideIsNoLongerClaimedByTheRecord) {
  projectOnBothDrives();
  const Uuid id = openWithCard(m_card->path());
  ASSERT_TRUE(offloadedToBothDrives(id));
  const fs::path spoilt = captured(0, MediaKind::video, "Card01") / kSonyFiles[0];
  m_tree.writeFileOfSize(spoilt, fs::file_size(spoilt), 99);
  endModel();

  Uuid again;
  ASSERT_TRUE(offeredAgain(again));
  ASSERT_TRUE(copiedNewOnly(again));
  const std::vector<std::string> besideIt = testing::namesIn(spoilt.parent_path());
  EXPECT_EQ(std::count_if(
                besideIt.begin(), besideIt.end(),
                [](const std::string& name) { return name.starts_with("C0001.MP4.mismatch-"); }),
            1);
  EXPECT_EQ(filesBelow(captured(0, MediaKind::video, "Card02")),
            std::vector<std::string>{kSonyFiles[0]});

  const std::string main = DestinationIdentity::of(m_drives->root(0));
  const std::string backup = DestinationIdentity::of(m_drives->root(1));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    std::optional<ProjectState> record = ProjectStore::load({m_drives->root(drive)});
    ASSERT_TRUE(record);
    for (const FileRecord& file : record->records) {
      if (file.relativePath != kSonyFiles[0]) continue;
      if (file.card == "Card01") {
        EXPECT_EQ(file.copies, std::vector<std::string>{backup});
        EXPECT_FALSE(file.verified);
      } else {
        EXPECT_EQ(file.copies, std::vector<std::string>{main});
        EXPECT_TRUE(file.verified);
      }
    }
  }
}

// Two clips whose names differ only in bytes that are not UTF-8 are two files in the record and
// the hash list, and the next offer of the card knows both as backed up.
TEST_F(OffloadRecoveryTest, NamesThatAreNotUtf8StayTwoFilesAndAreKnownOnTheNextOffer) {
  projectOnBothDrives();
  const std::string first = "PRIVATE/M4ROOT/CLIP/MVI_\xff.MP4";
  const std::string second = "PRIVATE/M4ROOT/CLIP/MVI_\xfe.MP4";
  m_tree.writeFileOfSize(m_card->path() / first, 4096, 1);
  m_tree.writeFileOfSize(m_card->path() / second, 4096, 2);
  const Uuid id = openWithCard(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(offloadEnded(id));
  ASSERT_TRUE(verified(id));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    const fs::path card = captured(drive, MediaKind::video, "Card01");
    EXPECT_EQ(m_tree.readFile(card / first), m_tree.readFile(m_card->path() / first));
    EXPECT_EQ(m_tree.readFile(card / second), m_tree.readFile(m_card->path() / second));
    std::optional<ProjectState> record = ProjectStore::load({m_drives->root(drive)});
    ASSERT_TRUE(record);
    std::vector<std::string> names;
    for (const FileRecord& file : record->records) names.push_back(file.relativePath);
    EXPECT_EQ(std::count(names.begin(), names.end(), first), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), second), 1);
    std::string hashList;
    for (const std::string& name : filesBelow(Layout::reportsDir(m_drives->root(drive)))) {
      if (name.ends_with(".mhl"))
        hashList = m_tree.readFile(Layout::reportsDir(m_drives->root(drive)) / name);
    }
    // Each byte that is not UTF-8 is U+FFFD and the byte in hexadecimal, as in the record.
    EXPECT_NE(hashList.find("<file>PRIVATE/M4ROOT/CLIP/MVI_\uFFFD"
                            "ff.MP4</file>"),
              std::string::npos);
    EXPECT_NE(hashList.find("<file>PRIVATE/M4ROOT/CLIP/MVI_\uFFFD"
                            "fe.MP4</file>"),
              std::string::npos);
  }
  endModel();

  Uuid again;
  const std::optional<DuplicatePrompt> prompt = offeredAgain(again);
  ASSERT_TRUE(prompt);
  ASSERT_EQ(prompt->rows.size(), 1u);
  EXPECT_EQ(prompt->rows[0].already, 3) << "both odd names and the Sony clip";
  EXPECT_EQ(prompt->rows[0].newCount, 0);
  EXPECT_TRUE(prompt->nothingNew);
  ASSERT_TRUE(copiedNewOnly(again));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    EXPECT_FALSE(fs::exists(captured(drive, MediaKind::video, "Card02"))) << drive;
  }
}

// A valid name holding U+FFFD and two hexadecimal digits beside the name that is not UTF-8
// those digits would spell: three files are three records, three names and three hash list
// entries, and the next offer knows every one as backed up.
TEST_F(OffloadRecoveryTest, AValidNameThatLooksEscapedStaysItsOwnFile) {
  projectOnBothDrives();
  const std::string invalid = "PRIVATE/M4ROOT/CLIP/MVI_\xff.MP4";
  const std::string lookalike =
      "PRIVATE/M4ROOT/CLIP/MVI_\uFFFD"
      "ff.MP4";
  m_tree.writeFileOfSize(m_card->path() / invalid, 4096, 1);
  m_tree.writeFileOfSize(m_card->path() / lookalike, 4096, 2);
  const Uuid id = openWithCard(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(offloadEnded(id));
  ASSERT_TRUE(verified(id));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    std::optional<ProjectState> record = ProjectStore::load({m_drives->root(drive)});
    ASSERT_TRUE(record);
    std::vector<std::string> names;
    for (const FileRecord& file : record->records) {
      if (file.relativePath.find("MVI_") != std::string::npos) names.push_back(file.relativePath);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{lookalike, invalid}));
    std::string hashList;
    for (const std::string& name : filesBelow(Layout::reportsDir(m_drives->root(drive)))) {
      if (name.ends_with(".mhl"))
        hashList = m_tree.readFile(Layout::reportsDir(m_drives->root(drive)) / name);
    }
    const std::string escapedInvalid =
        "<file>PRIVATE/M4ROOT/CLIP/MVI_\uFFFD"
        "ff.MP4</file>";
    const std::string escapedLookalike =
        "<file>PRIVATE/M4ROOT/CLIP/MVI_\uFFFD"
        "ef\uFFFD"
        "bf\uFFFD"
        "bdff.MP4</file>";
    EXPECT_EQ(hashList.find(escapedInvalid), hashList.rfind(escapedInvalid)) << "one entry";
    EXPECT_NE(hashList.find(escapedInvalid), std::string::npos);
    EXPECT_NE(hashList.find(escapedLookalike), std::string::npos);
  }
  endModel();

  Uuid again;
  const std::optional<DuplicatePrompt> prompt = offeredAgain(again);
  ASSERT_TRUE(prompt);
  ASSERT_EQ(prompt->rows.size(), 1u);
  EXPECT_EQ(prompt->rows[0].already, 3) << "both MVI names and the Sony clip";
  EXPECT_EQ(prompt->rows[0].newCount, 0);
  ASSERT_TRUE(copiedNewOnly(again));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    EXPECT_FALSE(fs::exists(captured(drive, MediaKind::video, "Card02"))) << drive;
  }
}

// The backup's record folder removed by hand, once while the project is open and once before
// it is opened again: the backup stays one of the project's drives, the next card verifies on
// both drives and the backup holds the record again.
TEST_F(OffloadRecoveryTest, ABackupWhoseRecordWasRemovedGetsItBackWithTheNextCard) {
  projectOnBothDrives();
  const fs::path recordFolder = Layout::stateFile(m_drives->root(1)).parent_path();
  const std::string backup = DestinationIdentity::of(m_drives->root(1));
  std::optional<testing::Mount> secondCard;
  for (const bool whileOpen : {true, false}) {
    SCOPED_TRACE(whileOpen ? "removed while the project is open" : "removed before it opens");
    if (!whileOpen) {
      // The first card was taken out; the next one is put in.
      m_card->unmount();
      secondCard.emplace(
          m_mounts.mountExt4("FX3_CARD2", "2f3e4d5c-6b7a-4899-8a0b-1c2d3e4f5a6b", 64));
      testing::writeSonyCard(secondCard->path(), "C0002");
      fs::remove_all(recordFolder);
    }
    const fs::path cardRoot = whileOpen ? m_card->path() : secondCard->path();
    const std::string card = whileOpen ? "Card01" : "Card02";
    const Uuid id = openWithCard(cardRoot);
    if (whileOpen) fs::remove_all(recordFolder);
    model().refreshDestinations();
    ASSERT_TRUE(testing::stepsDone(model()));
    ASSERT_TRUE(model().destinationInfo().at(1).isConnected) << "the backup is not lost";
    model().offloads().offload();
    EXPECT_TRUE(testing::stepsDone(model()));
    EXPECT_FALSE(model().pendingAlert()) << model().pendingAlert()->id();
    ASSERT_TRUE(offloadEnded(id));
    EXPECT_TRUE(verified(id));
    EXPECT_FALSE(filesBelow(captured(1, MediaKind::video, card)).empty());
    std::optional<ProjectState> record = ProjectStore::load({m_drives->root(1)});
    ASSERT_TRUE(record) << "the backup holds the record again";
    int recorded = 0;
    for (const FileRecord& file : record->records) {
      if (file.card != card) continue;
      ++recorded;
      EXPECT_TRUE(file.copies && std::count(file.copies->begin(), file.copies->end(), backup))
          << file.relativePath;
    }
    EXPECT_EQ(recorded, 2);
    endModel();
  }
}

// The backup drive full at the moment the project was made: its folders were built but its
// first record could not be saved ("Couldn't create the project."). Continued on both drives
// once room is made, the backup is one of the project's drives: the card verifies on both and
// the backup gets the record.
TEST_F(OffloadRecoveryTest, ABackupWhoseFirstSaveFailedGetsTheRecordWithTheFirstCard) {
  const fs::path templateFolder = m_tree.makeFolder("template/Shoot");
  m_tree.makeFolder("template/Shoot/00_Docs");
  m_tree.makeFolder("template/Shoot/01_Footage/01_Captured");
  m_services.settings().setTemplatePath(QString::fromStdString(templateFolder.string()));
  // Room for the four folders the template makes on the backup and no more: no inode is left
  // for the record's folder.
  const fs::path filler = m_backup->path() / "filler";
  fs::create_directory(filler);
  for (int count = 0;; ++count) {
    struct statvfs space {};
    ASSERT_EQ(::statvfs(m_backup->path().c_str(), &space), 0);
    if (space.f_ffree <= 4) break;
    const fs::path file = filler / std::to_string(count);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ::close(fd);
  }
  auto answered = [&](const std::function<void(AppModel::Finished)>& operation) {
    std::optional<std::exception_ptr> thrown;
    operation([&](std::exception_ptr error) { thrown = error; });
    EXPECT_TRUE(waitFor([&] { return thrown.has_value(); }));
    return thrown.value_or(nullptr);
  };
  const std::exception_ptr created = answered([&](AppModel::Finished finished) {
    model().createProject("Shoot", m_main->path(), m_backup->path(), BackupScope::wholeProject,
                          std::move(finished));
  });
  ASSERT_TRUE(created) << "the first save fails on the backup";
  EXPECT_THROW(std::rethrow_exception(created), ProjectStoreError);
  const std::vector<fs::path> roots = {m_main->path() / "Shoot", m_backup->path() / "Shoot"};
  ASSERT_TRUE(ProjectStore::load({roots[0]}));
  ASSERT_TRUE(fs::is_directory(roots[1] / "01_Footage/01_Captured"));
  ASSERT_FALSE(fs::exists(Layout::stateFile(roots[1])));

  fs::remove_all(filler);
  const std::exception_ptr continued = answered([&](AppModel::Finished finished) {
    model().continueProject("Shoot", m_main->path(), m_backup->path(), std::move(finished));
  });
  ASSERT_FALSE(continued);
  ASSERT_TRUE(model().project());
  EXPECT_EQ(model().project()->availableRoots(), roots);
  const Uuid id = cardListed(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  EXPECT_FALSE(model().pendingAlert()) << model().pendingAlert()->id();
  ASSERT_TRUE(offloadEnded(id));
  EXPECT_TRUE(verified(id));
  const Layout::DayFolder day = Layout::dayFor(dates::now(), roots, false);
  for (const fs::path& root : roots) {
    SCOPED_TRACE(root);
    EXPECT_EQ(
        filesBelow(Layout::capturedRoot(root, MediaKind::video) / day.name() / "A-Cam" / "Card01"),
        kSonyFiles);
    std::optional<ProjectState> record = ProjectStore::load({root});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->records.size(), kSonyFiles.size());
  }
}

// Killed between the main drive's record and the backup's: the main drive's record holds the
// card, the backup's is the one from before it. Offered again, the card copies nothing (every
// file is on both drives) and records nothing new, and the backup gets the card's records then,
// unasked.
TEST_F(OffloadRecoveryTest, ABackupBehindTheMainDriveGetsTheCardWhenItIsOfferedAgain) {
  projectOnBothDrives();
  const fs::path mainRecord = Layout::stateFile(m_drives->root(0));
  const fs::path backupRecord = Layout::stateFile(m_drives->root(1));
  const std::string before = m_tree.readFile(backupRecord);
  const Uuid id = openWithCard(m_card->path());
  ASSERT_TRUE(offloadedToBothDrives(id));
  endModel();
  m_tree.writeFile(backupRecord, before);

  Uuid again;
  ASSERT_TRUE(offeredAgain(again)) << "the card is known from the main drive's record";
  ASSERT_TRUE(copiedNewOnly(again));
  EXPECT_FALSE(fs::exists(captured(1, MediaKind::video, "Card02"))) << "no copy again";
  EXPECT_TRUE(waitFor([&] { return m_tree.readFile(backupRecord) != before; }));
  EXPECT_EQ(m_tree.readFile(backupRecord), m_tree.readFile(mainRecord));
  std::optional<ProjectState> record = ProjectStore::load({m_drives->root(1)});
  ASSERT_TRUE(record);
  EXPECT_EQ(std::count_if(record->records.begin(), record->records.end(),
                          [](const FileRecord& file) { return file.card == "Card01"; }),
            static_cast<std::ptrdiff_t>(kSonyFiles.size()));
}

// Offered again with every drive holding the whole record, the card writes no drive's record:
// there is nothing to bring up to date.
TEST_F(OffloadRecoveryTest, ACardOfferedAgainWithEveryDriveUpToDateWritesNoRecord) {
  projectOnBothDrives();
  const Uuid id = openWithCard(m_card->path());
  ASSERT_TRUE(offloadedToBothDrives(id));
  endModel();
  auto identity = [](const fs::path& root) {
    struct stat info {};
    EXPECT_EQ(::stat(Layout::stateFile(root).c_str(), &info), 0);
    return std::pair{info.st_ino, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1'000'000'000L};
  };
  const auto mainBefore = identity(m_drives->root(0));
  const auto backupBefore = identity(m_drives->root(1));

  Uuid again;
  ASSERT_TRUE(offeredAgain(again));
  ASSERT_TRUE(copiedNewOnly(again));
  EXPECT_TRUE(waitFor([&] { return model().diskStepsIdle(); }));
  EXPECT_EQ(identity(m_drives->root(0)), mainBefore) << "the main drive's record was written";
  EXPECT_EQ(identity(m_drives->root(1)), backupBefore) << "the backup's record was written";
}

// The backup fills up once the card's last copy is on it (a crew's drive filled by another
// copy at that moment): the card verifies on both drives, its record is saved on the main
// drive only, and the alert names the backup with why and the drive that holds the record.
TEST_F(OffloadRecoveryTest, ARecordAFullBackupRefusedIsToldByDriveAndReason) {
  projectOnBothDrives();
  auto written = std::make_shared<std::atomic<int>>(0);
  AppModel::SessionSetup setup = testing::ownDrives(m_mounts.root());
  setup.copyEngine.afterFileWritten = [backup = m_backup->path(), written](const fs::path& copy) {
    if (copy.string().rfind(backup.string() + "/", 0) != 0) return;
    if (written->fetch_add(1) + 1 == static_cast<int>(kSonyFiles.size())) fillDrive(backup);
  };
  model().setSessionSetup(std::move(setup));
  const Uuid id = openWithCard(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(offloadEnded(id));
  EXPECT_TRUE(verified(id)) << "the footage is on both drives";
  ASSERT_EQ(written->load(), static_cast<int>(kSonyFiles.size()));

  ASSERT_TRUE(waitFor([&] { return model().presentedError().has_value(); }));
  const std::map<fs::path, std::string> names = destinationNames(roots());
  auto quoted = [](const std::string& name) {
    return QStringLiteral("\u201C") + QString::fromStdString(name) + QStringLiteral("\u201D");
  };
  const QString message = model().presentedError()->message();
  EXPECT_EQ(model().presentedError()->title(),
            QStringLiteral("The offload record couldn't be saved on every drive."));
  EXPECT_TRUE(message.contains(QStringLiteral("couldn't be saved on %1: the drive is full.")
                                   .arg(quoted(names.at(roots()[1])))))
      << message.toStdString();
  EXPECT_TRUE(message.contains(
      QStringLiteral("%1 holds the card's record.").arg(quoted(names.at(roots()[0])))))
      << message.toStdString();
  EXPECT_NE(names.at(roots()[0]), names.at(roots()[1]));

  std::optional<ProjectState> main = ProjectStore::load({roots()[0]});
  std::optional<ProjectState> backup = ProjectStore::load({roots()[1]});
  ASSERT_TRUE(main && backup);
  EXPECT_EQ(main->records.size(), kSonyFiles.size());
  EXPECT_TRUE(backup->records.empty()) << "the backup keeps its earlier record";
}

// The process id of a program that has ended.
pid_t endedProcess() {
  pid_t pid = 0;
  char* const arguments[] = {const_cast<char*>("true"), nullptr};
  EXPECT_EQ(::posix_spawnp(&pid, "true", nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

// A program killed while it wrote a hash list leaves the temporary file of that write in
// "Offload Reports"; it goes when the missing reports are completed, and when the project
// opens.
TEST_F(OffloadRecoveryTest, AReportWriteAKillLeftBehindIsRemoved) {
  projectOnBothDrives();
  const Uuid id = openWithCard(m_card->path());
  ASSERT_TRUE(offloadedToBothDrives(id));
  const QueuedCard half = *model().offloads().queuedCard(model().source(id)->halves.at(0));
  endModel();

  // Killed while the backup's hash list was written: the record is saved, the backup lacks
  // both reports and holds the hash list's temporary file, the markers remain.
  const std::string base = half.plan.day.name() + "_A-Cam_Card01";
  const fs::path backupReports = Layout::reportsDir(m_drives->root(1));
  fs::remove(backupReports / (base + ".mhl"));
  fs::remove(backupReports / (base + ".pdf"));
  const std::string killed = "." + base + ".mhl." + std::to_string(endedProcess()) + "-0-41.tmp";
  m_tree.writeFile(backupReports / killed, "<?xml version=\"1.0\"");
  // Killed long ago: a write gone from here leaves its file a while, as its writer may run
  // elsewhere.
  m_tree.setModified(backupReports / killed, 946'684'800);
  for (std::size_t drive = 0; drive < 2; ++drive) {
    UnfinishedCards::mark(half.plan.destinations[drive], *half.resumeKey, half.plan);
  }

  Uuid again;
  ASSERT_TRUE(offeredAgain(again));
  ASSERT_TRUE(copiedNewOnly(again));
  EXPECT_EQ(filesBelow(backupReports), (std::vector<std::string>{base + ".mhl", base + ".pdf"}));
  endModel();

  // Killed again, on the main drive: the project opening removes it.
  const fs::path mainReports = Layout::reportsDir(m_drives->root(0));
  const std::string killedAgain =
      "." + base + ".pdf." + std::to_string(endedProcess()) + "-3-7.tmp";
  m_tree.writeFile(mainReports / killedAgain, "%PDF-1.4");
  m_tree.setModified(mainReports / killedAgain, 946'684'800);
  std::optional<std::exception_ptr> opened;
  model().open(roots(), false, [&](std::exception_ptr error) { opened = error; });
  ASSERT_TRUE(waitFor([&] { return opened.has_value(); }));
  ASSERT_FALSE(*opened);
  EXPECT_EQ(filesBelow(mainReports), (std::vector<std::string>{base + ".mhl", base + ".pdf"}));
}

}  // namespace
}  // namespace ardentwick
