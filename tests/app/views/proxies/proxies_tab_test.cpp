/*
 * Checks the proxies tab in two layers. The first feeds card values, proxy states and tallies to
 * plain functions and compares the row texts, bars, tones and menu entries they return, with no
 * window or model involved. The second puts a real view over a model whose project lives in a
 * temporary folder, changes the model, and waits for the view to catch up, since the view redraws
 * later from the event loop. The fixture's helpers write straight into the model, so a test can
 * reach a state such as "making" without running any work. Background results can replace values a
 * test has set, so a test may have to let that work finish first.
 */
#include "app/views/proxies/proxies_tab_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/common/content_placeholder.h"
#include "app/views/common/elided_label.h"
#include "app/views/proxies/proxies_tab_presenter.h"
#include "app/views/proxies/proxy_row_presenter.h"
#include "app/views/proxies/proxy_row_view.h"
#include "engine/project/card_plan.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/qt_printers.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
namespace Rows = ProxyRows;
using Access = AppModelTestAccess;
using testing::ModelServices;
using testing::ProjectDrives;
using testing::TempTree;

// The same day names the folders on the drive, the plans and the project records, so cards listed
// by the fixture and earlier cards agree on where they belong.
const Layout::DayFolder kDay{1, "2024-05-01"};

// Two clips and one photo, 1,500,000 + 1,000,000 + 10,000 = 2,510,000 bytes, which a row shows as
// "2.5 MB". Each call draws a new random id, so two calls give two different cards even with equal
// arguments. The root matters too: its last part, "FX3", is the title when neither model nor
// family is known.
DetectedSource source(CardType type, std::optional<std::string> model = "ILME-FX3") {
  DetectedSource card(Uuid::random(), std::nullopt, "/media/FX3", type,
                      {{"CLIP/C0001.MP4", 1'500'000, {}},
                       {"CLIP/C0002.MP4", 1'000'000, {}},
                       {"DCIM/IMG_0001.JPG", 10'000, {}}},
                      MediaKind::video, DetectedSource::Role::card);
  // Passing no model leaves the field empty, which makes the title fall back to the card's family.
  card.cameraModel = std::move(model);
  return card;
}

// Sets the counts directly and leaves the list of failed clips empty, so a test that needs clip
// names and reasons has to fill in `failures` itself.
ProxyTally tally(std::int64_t clips, std::int64_t made, std::int64_t failed = 0) {
  ProxyTally counts(clips);
  counts.made = made;
  counts.failed = failed;
  return counts;
}

// --- Rows as values --------------------------------------------------------------------------

TEST(ProxyRowsPresenter, CurrentRowFollowsItsStateTallyAndGate) {
  // The detail line of a row that has neither a tally nor a text of its own for its state.
  const QString contents = QStringLiteral("2 clips, 1 photo, 2.5 MB");
  const ProxyState stopped = ProxyState::failed(ProxyText::stopped);
  // One row of the table: the first fields after the name go into the card, the rest is what the
  // row must show for it.
  struct Case {
    const char* name;
    CardType type;
    std::optional<ProxyState> state;
    std::optional<ProxyTally> tally;
    bool queued;
    QString detail;
    std::optional<Rows::Bar> bar;
    Rows::Status status;
    bool offersMake;
  };
  // The detail counts finished clips while the status names the clip in work, so one made of four
  // reads "1 of 4 clips" beside "Making proxies, 2 of 4". A failure fills its bar completely in
  // red, whatever the tally says. The two "stopped" cases show that being queued withdraws the
  // offer to make proxies although the state is the same, and the missing main copy is a failure
  // that gives no offer at all.
  const Case cases[] = {
      {"no state, family without proxies", CardType::canonRaw, std::nullopt, std::nullopt, false,
       contents, std::nullopt,
       Rows::Status{QStringLiteral("Make proxies in Resolve"), {}, Rows::Tone::primary, true},
       false},
      {"no state (proxies turned off)", CardType::sony, std::nullopt, std::nullopt, false, contents,
       std::nullopt, Rows::Status{QStringLiteral("No proxies")}, true},
      {"waiting", CardType::sony, ProxyState::waiting(), std::nullopt, true,
       QStringLiteral("Waiting for other cards to finish"), Rows::Bar{0, Rows::BarColor::accent},
       Rows::Status{
           QStringLiteral("Waiting to make proxies"), {}, Rows::Tone::secondary, false, true},
       false},
      {"making", CardType::sony, ProxyState::making(0.25), tally(4, 1), true,
       QStringLiteral("1 of 4 clips"), Rows::Bar{0.25, Rows::BarColor::accent},
       Rows::Status{
           QStringLiteral("Making proxies, 2 of 4"), {}, Rows::Tone::secondary, false, true},
       false},
      {"making without a tally", CardType::sony, ProxyState::making(0.5), std::nullopt, true,
       contents, Rows::Bar{0.5, Rows::BarColor::accent},
       Rows::Status{QStringLiteral("Making proxies"), {}, Rows::Tone::secondary, false, true},
       false},
      {"done", CardType::sony, ProxyState::done(), tally(2, 2), false,
       QStringLiteral("2 of 2 clips"), Rows::Bar{1, Rows::BarColor::green},
       Rows::Status{QStringLiteral("2 proxies made"), QStringLiteral("checkmark.circle.fill"),
                    Rows::Tone::green, true},
       false},
      {"no copy on the main drive", CardType::sony, ProxyState::failed(ProxyText::noMainCopy),
       std::nullopt, false, contents, Rows::Bar{1, Rows::BarColor::red},
       Rows::Status{QString::fromUtf8(ProxyText::noMainCopy),
                    QStringLiteral("exclamationmark.triangle.fill"), Rows::Tone::red, false, false,
                    false, QString::fromUtf8(Rows::kFailureHelp)},
       false},
      {"stopped", CardType::sony, stopped, tally(3, 1), false, QStringLiteral("1 of 3 clips"),
       Rows::Bar{1, Rows::BarColor::red},
       Rows::Status{QStringLiteral("Proxies stopped"),
                    QStringLiteral("exclamationmark.triangle.fill"), Rows::Tone::red, false, false,
                    false, QString::fromUtf8(Rows::kFailureHelp)},
       true},
      {"stopped, queued again meanwhile", CardType::sony, stopped, std::nullopt, true, contents,
       Rows::Bar{1, Rows::BarColor::red},
       Rows::Status{QStringLiteral("Proxies stopped"),
                    QStringLiteral("exclamationmark.triangle.fill"), Rows::Tone::red, false, false,
                    false, QString::fromUtf8(Rows::kFailureHelp)},
       false},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE(example.name);
    // The fifth value, the gate, is open for the whole table, so family, state and the queued flag
    // alone decide whether proxies are offered. No card folder is given, which keeps the title to
    // the bare model.
    Rows::CurrentCard card{source(example.type), example.state, example.tally,
                           std::nullopt,         true,          example.queued};
    Rows::Row row = Rows::row(card);
    EXPECT_EQ(row.title, QStringLiteral("ILME-FX3"));
    EXPECT_EQ(row.detail, example.detail);
    EXPECT_EQ(row.bar, example.bar);
    EXPECT_EQ(row.status, example.status);
    EXPECT_EQ(row.offersMake, example.offersMake);
  }

  // Only a finished video card is offered proxies, whatever its state.
  Rows::CurrentCard copying{source(CardType::sony), std::nullopt, std::nullopt,
                            std::nullopt,           false,        false};
  // With the gate open this same card is the "proxies turned off" case of the table, which does
  // get the offer; the closed gate is the one difference.
  EXPECT_FALSE(Rows::row(copying).offersMake);
}

// The title takes the first name it can find: the camera model, then the family, then the last
// part of the card's root. The card folder follows after a comma, with a space put before its
// number: "Card03" becomes "Card 03".
TEST(ProxyRowsPresenter, TitlesNameTheCardFolderOfTheCurrentCardWithASpace) {
  DetectedSource named = source(CardType::sony);
  EXPECT_EQ(Rows::title(named, std::string("Card03")), QStringLiteral("ILME-FX3, Card 03"));
  EXPECT_EQ(Rows::title(named, std::nullopt), QStringLiteral("ILME-FX3"));
  EXPECT_EQ(Rows::title(source(CardType::sony, std::nullopt), std::string("Card12")),
            QStringLiteral("Sony, Card 12"));
  // Unknown family and no model leave the root "/media/FX3" as the last source of a name.
  EXPECT_EQ(Rows::title(source(CardType::unknown, std::nullopt), std::nullopt),
            QStringLiteral("FX3"));

  // An earlier card is titled from its record, camera and card folder as they were written, so
  // "Card03" stays without a space here.
  OffloadedCard earlier;
  earlier.day = kDay.name();
  earlier.camera = "A-Cam";
  earlier.card = "Card03";
  EXPECT_EQ(
      Rows::row(Rows::EarlierCard{earlier, std::nullopt, std::nullopt, std::nullopt, false}).title,
      QStringLiteral("A-Cam, Card03"));
}

// An earlier card without a state of its own is described by what was found on the drives. The
// cases run from knowing nothing, through no job and an unreadable copy, to a full count of
// missing proxies.
TEST(ProxyRowsPresenter, EarlierRowSaysWhatWasFoundOnTheDrives) {
  OffloadedCard card;
  card.day = kDay.name();
  card.camera = "A-Cam";
  card.card = "Card03";
  // The cases depend on whether a job is present, not on its paths; these need not exist.
  const ProxyJob job("/main/card", "/main/proxies", "/main", {}, CardType::sony);
  // No job stands for a main drive that is away. A job with no count of missing proxies stands for
  // a copy that could not be read.
  auto info = [&](CardType type, std::optional<ProxyPlanner::Missing> missing,
                  bool withJob = true) {
    return EarlierProxyInfo{type, withJob ? std::optional<ProxyJob>(job) : std::nullopt, missing};
  };
  const QString day = QString::fromStdString(kDay.name());
  const QString dot = QStringLiteral(" \u00B7 ");
  struct Case {
    const char* name;
    std::optional<EarlierProxyInfo> info;
    QString detail;
    Rows::Status status;
  };
  // The three numbers of `Missing` are the clips, those without a proxy on the main drive, and
  // those without one on the backup. {10, 4, 4} gives 10 - 4 = 6, "6 of 10 proxies made"; {10, 0,
  // 3} is complete on the main drive, so the backup is what the status mentions. A family without
  // proxies is told apart before the count is looked at: its {0, 0, 0} does not read "No clips".
  // The clip count joins the day in the detail once the numbers are known.
  const Case cases[] = {
      {"not looked at yet", std::nullopt, day, Rows::Status{QStringLiteral("Checking\u2026")}},
      {"main drive away", info(CardType::unknown, std::nullopt, false), day,
       Rows::Status{QStringLiteral("Main drive not connected"),
                    QStringLiteral("externaldrive.badge.xmark")}},
      {"family without proxies", info(CardType::canonRaw, ProxyPlanner::Missing{0, 0, 0}),
       day + dot + QStringLiteral("0 clips"),
       Rows::Status{QStringLiteral("Make proxies in Resolve"), {}, Rows::Tone::primary, true}},
      {"copy unreadable", info(CardType::sony, std::nullopt), day,
       Rows::Status{QStringLiteral("Couldn't read the copy"),
                    QStringLiteral("exclamationmark.triangle.fill"), Rows::Tone::red}},
      {"no clips", info(CardType::sony, ProxyPlanner::Missing{0, 0, 0}),
       day + dot + QStringLiteral("0 clips"),
       Rows::Status{QStringLiteral("No clips to make proxies of")}},
      {"complete", info(CardType::sony, ProxyPlanner::Missing{1, 0, 0}),
       day + dot + QStringLiteral("1 clip"),
       Rows::Status{QStringLiteral("Proxies made"), QStringLiteral("checkmark.circle.fill"),
                    Rows::Tone::green, true}},
      {"backup behind", info(CardType::sony, ProxyPlanner::Missing{10, 0, 3}),
       day + dot + QStringLiteral("10 clips"),
       Rows::Status{QStringLiteral("Proxies not on the backup yet")}},
      {"some missing", info(CardType::sony, ProxyPlanner::Missing{10, 4, 4}),
       day + dot + QStringLiteral("10 clips"),
       Rows::Status{
           QStringLiteral("6 of 10 proxies made"), {}, Rows::Tone::secondary, false, true}},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE(example.name);
    // The last value is the offer itself, handed in by the caller. It comes out unchanged even for
    // a complete card, while a current card's row works the offer out from its state.
    Rows::Row row =
        Rows::row(Rows::EarlierCard{card, example.info, std::nullopt, std::nullopt, true});
    EXPECT_EQ(row.detail, example.detail);
    EXPECT_EQ(row.status, example.status);
    EXPECT_EQ(row.bar, std::nullopt);
    EXPECT_TRUE(row.offersMake);
  }

  // A card being made shows its state and count instead.
  Rows::Row making =
      Rows::row(Rows::EarlierCard{card, info(CardType::sony, ProxyPlanner::Missing{10, 4, 4}),
                                  ProxyState::making(0.3), tally(10, 3), false});
  // The drives' {10, 4, 4} alone would read "6 of 10 proxies made". The running tally wins: three
  // made gives "3 of 10 clips", and the clip in work is 3 + 1 = 4.
  EXPECT_EQ(making.detail, day + dot + QStringLiteral("3 of 10 clips"));
  EXPECT_EQ(making.status.text, QStringLiteral("Making proxies, 4 of 10"));
  EXPECT_EQ(making.bar, (Rows::Bar{0.3, Rows::BarColor::accent}));
  EXPECT_FALSE(making.offersMake);
}

// The list of failed clips belongs to the tally, while the label shows the state. The label opens
// the list when the tally reports that very state and has failed clips; otherwise the list would
// explain a different failure from the one shown.
TEST(ProxyRowsPresenter, AFailureShowsItsClipsOnlyWhenTheTallyFailedTheSameWay) {
  ProxyTally oneFailed = tally(2, 1, 1);
  oneFailed.failures = {{"CLIP/C0002.MP4", "The clip's video can't be read"}};
  ProxyTally twoFailed = tally(3, 1, 2);
  twoFailed.failures = {{"CLIP/C0002.MP4", "Unreadable"}, {"C0003.MP4", "Unreadable"}};
  // Stopped on a copy, because `oneFailed` must keep its own state for the other cases. Stopping
  // changes what the tally reports but keeps its failed clips, so this one still opens.
  ProxyTally stoppedWithFailures = oneFailed;
  stoppedWithFailures.stop();
  struct Case {
    const char* name;
    ProxyState state;
    std::optional<ProxyTally> tally;
    bool opens;
  };
  // In the third case the state says "stopped" while the tally still reports one failed clip, so
  // the two disagree and the label stays plain.
  const Case cases[] = {
      {"one clip failed", oneFailed.state(), oneFailed, true},
      {"two clips failed", twoFailed.state(), twoFailed, true},
      {"tally failed another way", ProxyState::failed(ProxyText::stopped), oneFailed, false},
      {"stopped after a failed clip", stoppedWithFailures.state(), stoppedWithFailures, true},
      {"no failed clips", ProxyState::failed("Drive disconnected"), tally(2, 0), false},
      {"no tally", oneFailed.state(), std::nullopt, false},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE(example.name);
    Rows::Status status = Rows::statusLabel(example.state, example.tally);
    // The help text has to change together with the flag, since it tells the user whether there is
    // a list to open.
    EXPECT_EQ(status.opensFailures, example.opens);
    EXPECT_EQ(status.help,
              QString::fromUtf8(example.opens ? Rows::kFailuresHelp : Rows::kFailureHelp));
    EXPECT_EQ(status.tone, Rows::Tone::red);
  }
  EXPECT_EQ(Rows::statusLabel(oneFailed.state(), oneFailed).text,
            QStringLiteral("1 proxy couldn't be made"));
  EXPECT_EQ(Rows::failuresHeadline(1), QStringLiteral("1 proxy couldn't be made"));
  EXPECT_EQ(Rows::failuresHeadline(2), QStringLiteral("2 proxies couldn't be made"));
}

// The two entries behave differently when they don't apply: making proxies stays in the menu but
// disabled, while the folder entry is left out altogether.
TEST(ProxyRowsPresenter, MenuOffersMakeProxiesAndTheFolderOnlyWhenItExists) {
  using Entry = Rows::MenuEntry;
  const QString make = QString::fromUtf8(Rows::kMakeProxies);
  const QString show = QString::fromUtf8(Rows::kShowInFileManager);
  EXPECT_EQ(Rows::menu(true, true),
            (std::vector<Entry>{{make, Rows::MenuAction::makeProxies, true},
                                {show, Rows::MenuAction::showInFileManager, true}}));
  EXPECT_EQ(Rows::menu(false, false),
            (std::vector<Entry>{{make, Rows::MenuAction::makeProxies, false}}));
}

TEST(ProxiesTabPresenter, TextsOfTheBarTheEmptyStateAndTheHeading) {
  // Zero cards give no text rather than an empty one, and the bar is then hidden.
  EXPECT_EQ(ProxiesTab::barText(0), std::nullopt);
  EXPECT_EQ(ProxiesTab::barText(1), QStringLiteral("1 card needs proxies"));
  EXPECT_EQ(ProxiesTab::barText(3), QStringLiteral("3 cards need proxies"));
  EXPECT_EQ(ProxiesTab::emptyDescription(true),
            QStringLiteral("Proxies are made from the main drive once a card is safe to format."));
  EXPECT_EQ(ProxiesTab::emptyDescription(false),
            QStringLiteral("Turn on Make proxies to make them once a card is safe to format."));
  // The heading gets its distance of 12 when rows of current cards stand above it, and none when
  // it is the first thing in the list.
  EXPECT_EQ(ProxiesTab::earlierHeadingTopInset(false), 0);
  EXPECT_EQ(ProxiesTab::earlierHeadingTopInset(true), 12);
}

// --- The tab over a model --------------------------------------------------------------------

// The model's volume watcher hears every unmount on the machine, and each one starts the
// model's own check of the earlier cards, whose answer replaces what a test has set; other tests
// mount and unmount all the time. A mount namespace of the process's own keeps their changes
// out. Where none can be made (not root), the tests run as they would without.
void keepOtherProcessesMountsOut() {
  // A static, so the namespace is made once per process however many tests run.
  static const bool kept = [] {
    // The order and the && matter. A new namespace starts as a copy in which shared mounts still
    // pass changes to and from the old one, so all mounts are then made private, recursively from
    // the root. If `unshare` fails, the `mount` call must not run, as it would change the mounts
    // of the whole machine.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  (void)kept;
}

// Gives each test its own temporary folder, settings, drives and model with an open project. The
// helpers add to what the model already holds instead of replacing it, so calls can be combined
// freely.
class ProxiesTabTest : public ::testing::Test {
 protected:
  ProxiesTabTest()
      : m_services(m_tree.makeFolder("config")),
        m_drives(m_tree),
        m_model(m_services.settings(), m_services.recents()) {
    keepOtherProcessesMountsOut();
    m_services.settings().setMakeProxies(false);  // nothing starts by itself
    // The project is shown after the setting is off, so opening it finds automatic making already
    // disabled.
    Access::show(m_model, m_drives.project());
  }

  // A listed card with one half of `kind` in `state` (none: not queued).
  DetectedSource listCard(const std::string& folder, CardType type, MediaKind kind,
                          std::optional<CardState> state,
                          std::optional<std::string> model = "ILME-FX3") {
    // Builds everything that belongs to the card first and lists the card last, so once it appears
    // among the sources its half, plan and state are already in place.
    DetectedSource card = source(type, std::move(model));
    // Without a state the card gets no half, no plan and no folder on the drive, as for a card
    // nobody has queued yet.
    if (state) {
      const Uuid half = Uuid::random();
      card.halves = {half};
      // For "Card01" this is 01_Footage/01_Captured/2024-05-01/A-Cam/Card01 on the first drive.
      // The folder is created but stays empty, so a real run over it ends at once with no clips to
      // make proxies of.
      const fs::path destination =
          m_drives.root(0) / "01_Footage/01_Captured" / kDay.name() / "A-Cam" / folder;
      fs::create_directories(destination);
      CardPlan plan(kDay, "A-Cam", folder, {destination}, kind);
      Access::half(m_model, half).card =
          QueuedCard(half, folder, type, plan, CopyJob(card.root, {}, {destination}));
      Access::half(m_model, half).plannedRoots = std::vector<fs::path>{m_drives.root(0)};
      // The setter takes the complete map, so the present states are read first; passing just the
      // new one would drop those of cards listed before.
      std::map<Uuid, CardState> states = m_model.offloads().cardStates();
      states[half] = *state;
      m_model.offloads().setCardStates(states);
    }
    // Appended, so cards are listed in the order of the calls. The returned copy has the same id
    // as the listed card and can be used to look it up.
    std::vector<DetectedSource> sources = m_model.sources();
    sources.push_back(card);
    m_model.setSources(sources);
    return card;
  }
  // Replaces the card's state if it has one and keeps the states of the other cards. The card
  // itself need not be touched, as states are kept by id.
  void setState(const Uuid& card, ProxyState state) {
    std::map<Uuid, ProxyState> states = m_model.proxies().states();
    states.insert_or_assign(card, std::move(state));
    Access::setProxyStates(m_model, states);
  }
  // Earlier cards in the project record: "kind/camera/card" each.
  void recordEarlier(const std::vector<std::tuple<MediaKind, std::string, std::string>>& cards) {
    // Changes a copy of the open project and hands it back whole. The project must be open, which
    // the constructor sees to. One small file per card is enough to make it an earlier card, and a
    // second call adds to the records of the first.
    OpenProject project = *m_model.project();
    for (const auto& [kind, camera, card] : cards) {
      project.state.records.push_back(FileRecord("CLIP/C0001.MP4", 10, {}, "0123456789abcdef",
                                                 kDay.name(), camera, card, true, kind,
                                                 std::nullopt));
    }
    Access::setRecord(m_model, project);
  }
  // The view gets the fixture's recording file manager, so a test can read afterwards which
  // folders it was asked to show. The view is not shown here, which is why tests ask children for
  // `isHidden()`: `isVisible()` is false for a child of a window that was never shown.
  std::unique_ptr<ProxiesTabView> makeView() {
    auto view = std::make_unique<ProxiesTabView>(m_model, ProxiesTabServices{m_fileManager});
    view->resize(900, 600);
    return view;
  }
  // Lets the model's own background work land, the session's first check of the earlier
  // cards among it, so that nothing it started before arrives over what the test sets next.
  void settle() { ASSERT_TRUE(testing::workDone(m_model)); }
  // Relies on the order of the pages in the stack: the placeholder is page 0 and the list comes
  // after it.
  static bool showsPlaceholder(const ProxiesTabView& view) {
    return view.findChild<QStackedLayout*>()->currentIndex() == 0;
  }
  // Right-clicks the row: its menu comes once the proxy folder was looked for, off the GUI
  // thread. Null when it did not come.
  static QMenu* openMenu(ProxyRowView& row) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10),
                            row.mapToGlobal(QPoint(10, 10)));
    // Delivered straight to the row, so its handler has run when this returns; the menu itself
    // still takes the event loop to appear.
    QApplication::sendEvent(&row, &click);
    QMenu* menu = nullptr;
    // The result is not checked here: on a timeout `menu` stays null and the caller asserts on it.
    // Visibility is part of the search because a menu closed earlier may still be a child of the
    // row.
    testing::waitUntil([&] {
      for (QMenu* shown : row.findChildren<QMenu*>(QStringLiteral("proxyRowMenu"))) {
        if (shown->isVisible()) menu = shown;
      }
      return menu != nullptr;
    });
    return menu;
  }
  template <typename Widget>
  static Widget* child(const QWidget& parent, const char* name) {
    // Reports the name of a child that isn't found. An ASSERT cannot be used here, as it needs a
    // function that returns nothing.
    auto* found = parent.findChild<Widget*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // The order of these members is needed: services and drives take their folders from the tree,
  // and the model uses the settings. Destruction runs backwards, so the model is gone before its
  // settings and the folder are.
  TempTree m_tree;
  ModelServices m_services;
  ProjectDrives m_drives;
  AppModel m_model;
  testing::RecordingFileManager m_fileManager;
};

TEST_F(ProxiesTabTest, ListsFinishedVideoCardsAndCardsWithAProxyStateOnly) {
  const CardState verified{CardState::Verified{}};
  const CardState copying{CardState::Copying{0.5, 1e6, 1000, 2000}};
  DetectedSource done = listCard("Card01", CardType::sony, MediaKind::video, verified);
  DetectedSource busy = listCard("Card02", CardType::sony, MediaKind::video, copying);
  DetectedSource audio = listCard("Card03", CardType::zoomF8n, MediaKind::audio, verified);
  DetectedSource failedEarlier = listCard("Card04", CardType::sony, MediaKind::video, copying);
  DetectedSource fresh = listCard("Card05", CardType::sony, MediaKind::video, std::nullopt);
  // This card is still copying, which would keep it off the list; its proxy state alone brings it
  // in.
  setState(failedEarlier.id(), ProxyState::failed(ProxyText::stopped));
  std::vector<Uuid> ids;
  for (const DetectedSource& listed : ProxiesTab::rows(m_model)) ids.push_back(listed.id());
  // The finished card and the one with a state remain, in the order they were listed. The copying
  // card, the audio card and the one never queued are left out.
  EXPECT_EQ(ids, (std::vector<Uuid>{done.id(), failedEarlier.id()}));
  (void)busy;
  (void)audio;
  (void)fresh;

  recordEarlier({{MediaKind::video, "A-Cam", "Card07"}, {MediaKind::audio, "Audio", "Card01"}});
  std::vector<std::string> earlier;
  for (const OffloadedCard& card : ProxiesTab::earlier(m_model)) earlier.push_back(card.card);
  // The audio card is recorded just like the video card, but the tab lists earlier video cards
  // alone.
  EXPECT_EQ(earlier, std::vector<std::string>{"Card07"});

  // The row reads the model's values for its card.
  Rows::CurrentCard card = Rows::currentCard(m_model, done);
  // The folder name comes from the queued half that `listCard` put into the model, not from the
  // card's own root.
  EXPECT_TRUE(card.isProxyCard);
  EXPECT_EQ(card.cardFolderName, std::string("Card01"));
  EXPECT_EQ(Rows::row(card).title, QStringLiteral("ILME-FX3, Card 01"));
  EXPECT_TRUE(Rows::row(card).offersMake);
  Access::proxyOrder(m_model).add(done.id());
  // `CurrentCard` is a snapshot, so it is read again after the card joined the order; the one
  // taken above still holds the old value.
  EXPECT_FALSE(Rows::row(Rows::currentCard(m_model, done)).offersMake);
}

TEST_F(ProxiesTabTest, EmptyStateFollowsTheSettingAndGivesWayToTheList) {
  recordEarlier({{MediaKind::audio, "Audio", "Card01"}});
  auto view = makeView();
  auto* placeholder = child<ContentPlaceholder>(*view, "proxiesPlaceholder");
  EXPECT_TRUE(showsPlaceholder(*view)) << "an audio card of an earlier day lists nothing";
  EXPECT_EQ(placeholder->title(), QStringLiteral("No proxies yet"));
  EXPECT_EQ(placeholder->description(), ProxiesTab::emptyDescription(false));
  m_services.settings().setMakeProxies(true);
  // The view follows the setting without being told by the test, but later, from the event loop,
  // hence the wait.
  ASSERT_TRUE(testing::waitUntil(
      [&] { return placeholder->description() == ProxiesTab::emptyDescription(true); }));
  // Switched off again before a finished card is listed below, so its proxies don't start by
  // themselves.
  m_services.settings().setMakeProxies(false);

  // Earlier cards alone: the heading at the top, without an inset.
  recordEarlier({{MediaKind::video, "A-Cam", "Card07"}});
  ASSERT_TRUE(testing::waitUntil([&] { return !showsPlaceholder(*view); }));
  auto* heading = child<QLabel>(*view, "earlierHeading");
  EXPECT_FALSE(heading->isHidden());
  EXPECT_EQ(heading->contentsMargins().top(), 0);
  ASSERT_EQ(view->rows().size(), 1U);
  EXPECT_EQ(view->rows().front()->row().status.text, QStringLiteral("Checking\u2026"));
  // Until the drives have been looked at there is nothing to offer, so the row has no button yet.
  EXPECT_TRUE(view->rows().front()->findChild<QPushButton*>("makeProxiesButton")->isHidden());

  // A finished card of this window comes first; the heading then keeps its distance.
  DetectedSource card =
      listCard("Card01", CardType::sony, MediaKind::video, CardState{CardState::Verified{}});
  ASSERT_TRUE(testing::waitUntil([&] { return view->rows().size() == 2; }));
  EXPECT_EQ(view->rows().front(), view->currentRow(card.id()));
  EXPECT_EQ(heading->contentsMargins().top(), 12);
  // The earlier card is still being checked and does not count; the one card is the finished one.
  EXPECT_EQ(child<QLabel>(*view, "makeAllText")->text(), QStringLiteral("1 card needs proxies"));
  EXPECT_FALSE(child<QWidget>(*view, "makeAllBar")->isHidden());

  // Once the earlier card's information arrives its row changes by itself, and the bar counts it.
  const OffloadedCard earlier = m_model.earlierCards().front();
  // Kept for the rest of the test, which also proves that later updates change this row in place.
  ProxyRowView* earlierRow = view->earlierRow(earlier.id);
  ASSERT_NE(earlierRow, nullptr);
  // Must come before the next call, or the model's own check could arrive afterwards and replace
  // the information set there.
  settle();
  // Ten clips with four missing read "6 of 10 proxies made". The folder "gone" is never created,
  // which makes the run at the end of the test fail for this card.
  m_model.proxies().setEarlierInfo(
      {{earlier.id, EarlierProxyInfo{CardType::sony,
                                     ProxyJob(m_drives.root(0) / "gone", m_drives.root(0) / "px",
                                              m_drives.root(0), {}, CardType::sony),
                                     ProxyPlanner::Missing{10, 4, 0}}}});
  ASSERT_TRUE(testing::waitUntil(
      [&] { return earlierRow->row().status.text == QStringLiteral("6 of 10 proxies made"); }));
  EXPECT_EQ(view->earlierRow(earlier.id), earlierRow) << "the row is kept, not made again";
  EXPECT_FALSE(earlierRow->findChild<QPushButton*>("makeProxiesButton")->isHidden());
  EXPECT_EQ(child<QLabel>(*view, "makeAllText")->text(), QStringLiteral("2 cards need proxies"));

  // "Make All Missing Proxies" queues both, the earlier card first; the bar goes.
  QTest::mouseClick(child<QPushButton>(*view, "makeAllButton"), Qt::LeftButton);
  // The click has already taken the first card as current and left the other pending, so this can
  // be checked before the event loop runs again.
  EXPECT_EQ(m_model.proxies().order().current, earlier.id);
  EXPECT_EQ(m_model.proxies().order().pending, std::vector<Uuid>{card.id()});
  EXPECT_EQ(m_model.proxies().states().at(card.id()), ProxyState::waiting());
  ASSERT_TRUE(testing::waitUntil([&] { return child<QWidget>(*view, "makeAllBar")->isHidden(); }));
  // The earlier card's folder is not there: it ends "Drive disconnected"; the current card's
  // folder holds no clips.
  ASSERT_TRUE(testing::waitUntil([&] { return !m_model.proxies().isMaking(); }));
  // The model finishes first and the rows follow, so the texts need a wait of their own after the
  // run has ended.
  ASSERT_TRUE(testing::waitUntil([&] {
    return earlierRow->row().status.text == QStringLiteral("Drive disconnected") &&
           view->currentRow(card.id())->row().status.text ==
               QStringLiteral("No clips to make proxies of");
  }));
  EXPECT_EQ(earlierRow->row().bar, (ProxyRows::Bar{1, ProxyRows::BarColor::red}));
}

// A card's proxies move on with every clip: a burst of updates is drawn once, after it.
TEST_F(ProxiesTabTest, ABurstOfUpdatesIsDrawnOnce) {
  DetectedSource card =
      listCard("Card01", CardType::sony, MediaKind::video, CardState{CardState::Verified{}});
  auto view = makeView();
  view->show();
  ASSERT_NE(view->currentRow(card.id()), nullptr);
  // Counted from here, as building and showing the view may have refreshed it before.
  const int before = view->refreshCount();
  // No events are handled between these calls, so all fifty changes are waiting when the loop runs
  // next. The last one is 50 / 100 = 0.5.
  for (int clip = 1; clip <= 50; ++clip) setState(card.id(), ProxyState::making(clip / 100.0));
  EXPECT_EQ(view->refreshCount(), before) << "nothing is drawn inside the burst";
  ASSERT_TRUE(testing::waitUntil([&] { return view->refreshCount() > before; }));
  // The wait above ends at the first refresh; the exact count shows that the fifty changes were
  // gathered into that one.
  EXPECT_EQ(view->refreshCount(), before + 1);
  // The bar counts in thousandths, so 0.5 is 500, and the single drawing used the last state of
  // the burst.
  EXPECT_EQ(view->currentRow(card.id())->findChild<QProgressBar*>("rowProgress")->value(), 500);
}

TEST_F(ProxiesTabTest, RowMenuAndButtonCallTheModel) {
  DetectedSource card =
      listCard("Card01", CardType::sony, MediaKind::video, CardState{CardState::Verified{}});
  auto view = makeView();
  ProxyRowView* row = view->currentRow(card.id());
  ASSERT_NE(row, nullptr);
  QMenu* menu = openMenu(*row);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->findChild<QAction*>("makeProxiesAction")->isEnabled());
  // The card has no job yet, so there is no proxy folder to show.
  EXPECT_EQ(menu->findChild<QAction*>("showInFileManagerAction"), nullptr);
  menu->close();

  // Queued: the button goes and the menu item is disabled; the folder, once made, is shown.
  Access::proxyOrder(m_model).add(card.id());
  // The job's second path is the proxy folder the menu looks for. `makeFolder` really creates it,
  // so this time the entry appears; the first path need not exist.
  Access::proxyJobs(m_model).insert_or_assign(
      card.id(), ProxyJob(m_drives.root(0) / "card", m_tree.makeFolder("proxies/Card01"),
                          m_drives.root(0), {}, CardType::sony));
  setState(card.id(), ProxyState::waiting());
  ASSERT_TRUE(testing::waitUntil(
      [&] { return row->findChild<QPushButton*>("makeProxiesButton")->isHidden(); }));
  // A fresh menu is needed, because the entries are settled when a menu opens.
  menu = openMenu(*row);
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->findChild<QAction*>("makeProxiesAction")->isEnabled());
  // The keys below need a menu that is really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  testing::saveScreenshot(*menu, "proxy_row_menu");
  // The disabled entry is tried first: it cannot be chosen, so the menu is still there for the
  // next choice.
  EXPECT_FALSE(testing::chooseWithKeys(*menu, menu->findChild<QAction*>("makeProxiesAction")));
  ASSERT_TRUE(testing::chooseWithKeys(*menu, menu->findChild<QAction*>("showInFileManagerAction")));
  ASSERT_EQ(m_fileManager.shown.size(), 1U);
  EXPECT_EQ(m_fileManager.shown.front(), std::vector<fs::path>{m_tree.path() / "proxies/Card01"});

  // Stopped: offered again, and the button queues it.
  Access::proxyOrder(m_model) = ProxyOrder{};
  // The order was emptied first, because a stopped card that is still queued is not offered
  // proxies and the button would stay hidden.
  setState(card.id(), ProxyState::failed(ProxyText::stopped));
  auto* make = row->findChild<QPushButton*>("makeProxiesButton");
  ASSERT_TRUE(testing::waitUntil([&] { return !make->isHidden(); }));
  EXPECT_EQ(make->toolTip(), QString::fromUtf8(Rows::kMakeProxiesHelp));
  // With the setting off, the click alone is what queues the card.
  m_services.settings().setMakeProxies(false);
  QTest::mouseClick(make, Qt::LeftButton);
  // Checked right after the click, before the event loop gets a chance to finish the short run.
  EXPECT_TRUE(m_model.proxies().order().isQueued(card.id()));
  // Its folder holds no clips: the run ends at once.
  ASSERT_TRUE(testing::waitUntil([&] { return !m_model.proxies().isMaking(); }));
}

TEST_F(ProxiesTabTest, AFailureLabelOpensTheListOfFailedClips) {
  DetectedSource card =
      listCard("Card01", CardType::sony, MediaKind::video, CardState{CardState::Verified{}});
  // Three clips, one made and two failed, which gives the "2 proxies" in the label and in the
  // headline of the list.
  ProxyTally failed = tally(3, 1, 2);
  failed.failures = {{"PRIVATE/M4ROOT/CLIP/C0002.MP4", "The clip's video can't be read"},
                     {"C0003.MP4", "The drive is full"}};
  Access::setProxyTally(m_model, card.id(), failed);
  // Taking the state from the tally itself keeps the two in agreement; with any other failure the
  // label would not open the list.
  setState(card.id(), failed.state());
  auto view = makeView();
  view->show();
  ProxyStatusLabel* status = view->currentRow(card.id())->statusLabel();
  auto* button = child<QToolButton>(*status, "failuresButton");
  EXPECT_FALSE(button->isHidden());
  EXPECT_EQ(button->text(), QStringLiteral("2 proxies couldn't be made"));
  EXPECT_EQ(status->toolTip(), QString::fromUtf8(Rows::kFailuresHelp));
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(status->isShowingFailures());
  auto* list = status->findChild<FailedClipsList*>("failedClipsList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(child<QLabel>(*list, "failuresHeadline")->text(),
            QStringLiteral("2 proxies couldn't be made"));
  QList<QLabel*> clips = list->findChildren<QLabel*>("failedPath");
  ASSERT_EQ(clips.size(), 2);
  // The tooltip carries the full path on the card. The labels are expected in the order of the
  // tally's failures, and the reasons below share that order.
  EXPECT_EQ(clips[0]->toolTip(), QStringLiteral("PRIVATE/M4ROOT/CLIP/C0002.MP4"));
  EXPECT_EQ(list->findChildren<QLabel*>("failureReason")[1]->text(),
            QStringLiteral("The drive is full"));
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    list->grab().save(QString::fromUtf8(folder) + QStringLiteral("/failed_clips.png"));
  }
  // Closing the list from its own side must reach the label too, or it would go on reporting an
  // open list.
  list->close();
  EXPECT_FALSE(status->isShowingFailures());

  // Cancelled afterwards (the tally keeps its own state): a plain label that says the footage is
  // safe.
  setState(card.id(), ProxyState::failed(ProxyText::stopped));
  // The tally still holds its two failed clips, but the state no longer matches it, so the button
  // gives way to the plain text.
  ASSERT_TRUE(testing::waitUntil([&] { return button->isHidden(); }));
  EXPECT_EQ(child<ElidedLabel>(*status, "statusText")->text(), QStringLiteral("Proxies stopped"));
  EXPECT_EQ(status->toolTip(), QString::fromUtf8(Rows::kFailureHelp));
}

// The tab with real content: cards of this window in every state and earlier cards. Saved as
// proxies_tab.png into $ARDENTWICK_SCREENSHOTS when set, for a person to look at.
TEST_F(ProxiesTabTest, ScreenshotOfCardsInEveryState) {
  const CardState verified{CardState::Verified{}};
  DetectedSource making = listCard("Card01", CardType::sony, MediaKind::video, verified);
  DetectedSource waiting =
      listCard("Card02", CardType::sony, MediaKind::video, verified, "ILME-FX6");
  DetectedSource done = listCard("Card03", CardType::canon, MediaKind::video, verified, "EOS C70");
  DetectedSource failed =
      listCard("Card04", CardType::gopro, MediaKind::video, verified, "HERO12 Black");
  DetectedSource none =
      listCard("Card05", CardType::djiCamera, MediaKind::video, verified, "Osmo Pocket 3");
  DetectedSource raw = listCard("Card06", CardType::canonRaw, MediaKind::video, verified, "EOS R5");
  // Both cards are queued before `next()`, which makes the first one current and leaves the second
  // pending, to match the "making" and "waiting" states set below.
  Access::proxyOrder(m_model).add(making.id());
  Access::proxyOrder(m_model).add(waiting.id());
  Access::proxyOrder(m_model).next();
  Access::setProxyTally(m_model, making.id(), tally(12, 4));
  setState(making.id(), ProxyState::making(0.38));
  setState(waiting.id(), ProxyState::waiting());
  Access::setProxyTally(m_model, done.id(), tally(8, 8));
  setState(done.id(), ProxyState::done());
  // Four made and one failed account for all five clips; the state is again taken from the tally
  // so that the label offers the list.
  ProxyTally broken = tally(5, 4, 1);
  broken.failures = {{"DCIM/100GOPRO/GX010042.MP4", "The clip's video can't be read"}};
  Access::setProxyTally(m_model, failed.id(), broken);
  setState(failed.id(), broken.state());
  (void)none;
  (void)raw;
  recordEarlier({{MediaKind::video, "C-Cam", "Card01"},
                 {MediaKind::video, "D-Cam", "Card01"},
                 {MediaKind::video, "D-Cam", "Card02"}});
  std::vector<OffloadedCard> earlier = m_model.earlierCards();
  ASSERT_EQ(earlier.size(), 3U);
  const ProxyJob job(m_drives.root(0) / "card", m_drives.root(0) / "px", m_drives.root(0), {},
                     CardType::sony);
  // One earlier card with four proxies missing, one complete, and one whose main drive is away, in
  // the order in which the model lists them. The size is asserted above because the three are
  // reached by index.
  m_model.proxies().setEarlierInfo(
      {{earlier[0].id, EarlierProxyInfo{CardType::sony, job, ProxyPlanner::Missing{10, 4, 4}}},
       {earlier[1].id, EarlierProxyInfo{CardType::sony, job, ProxyPlanner::Missing{6, 0, 0}}},
       {earlier[2].id, EarlierProxyInfo{CardType::unknown, std::nullopt, std::nullopt}}});

  auto view = makeView();
  view->resize(1000, 1040);
  view->show();
  // Lets the event loop lay out and paint the window before its picture is taken.
  QTest::qWait(50);
  // Six cards of this window and three earlier ones.
  ASSERT_EQ(view->rows().size(), 9U);
  // Counted are the card with the failed clip, the one without a proxy state and the earlier card
  // with four missing. Queued and complete cards, the family without proxies and the card on the
  // absent drive are not.
  EXPECT_EQ(child<QLabel>(*view, "makeAllText")->text(), QStringLiteral("3 cards need proxies"));
  QImage image = view->grab().toImage();
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    image.save(QString::fromUtf8(folder) + QStringLiteral("/proxies_tab.png"));
  }
  // The making card's bar is drawn about 38 percent full.
  auto* bar = view->currentRow(making.id())->findChild<QProgressBar*>("rowProgress");
  // 0.38 in thousandths.
  EXPECT_EQ(bar->value(), 380);
  // A card without a proxy state has no bar to show.
  EXPECT_TRUE(view->currentRow(raw.id())->findChild<QProgressBar*>("rowProgress")->isHidden());
}

}  // namespace
}  // namespace ardentwick
