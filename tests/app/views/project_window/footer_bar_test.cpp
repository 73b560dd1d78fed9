/*
 * Checks the footer's summary text as a plain function of bytes, drives and free space, then the
 * footer widget against real settings in a temporary config folder. In the widget test, clicks
 * must reach the settings and changes to the settings must reach the controls. The widget gets its
 * summary from a callback, which the test uses both to choose the text and to count how often it
 * is asked for.
 */
#include "app/views/project_window/footer_bar_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <string>
#include <vector>

#include "app/services/app_settings.h"
#include "app/views/project_window/footer_bar_presenter.h"
#include "engine/offload/transfer_text.h"
#include "tests/app/model/model_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using FooterBar::Summary;

// Fills in only the root, name and connection. The free space a case needs is given separately, in
// its list of spaces.
DestinationInfo drive(const std::string& name, bool connected = true) {
  DestinationInfo info;
  info.root = "/media/" + name + "/Shoot";
  info.name = name;
  info.isConnected = connected;
  return info;
}

TEST(FooterBarPresenterTest, SummaryLines) {
  constexpr std::int64_t kTwelveGB = 12'000'000'000;
  // 100 GB each, far above the 12 GB to copy; cases that need only one of these drives take it by
  // index.
  const std::vector<DestinationSpace> roomy = {{"MAIN", 100'000'000'000, 1},
                                               {"BACKUP", 100'000'000'000, 1}};
  struct Case {
    const char* what;
    std::int64_t bytes;
    std::vector<DestinationInfo> drives;
    std::vector<DestinationSpace> spaces;
    Summary summary;
  };
  // The wording follows the connected drives: one is named, two are "both", three are "all". In
  // the "one drive" case BACKUP is listed but not connected, so only MAIN is named. In the last
  // case each drive needs 12,512,000,000 bytes, so BACKUP with 12,000,000,000 lacks 512 MB.
  const std::vector<Case> cases = {
      {"no drive connected",
       kTwelveGB,
       {drive("MAIN", false)},
       {},
       {"Connect a destination drive", false}},
      {"nothing to copy, a full drive is not checked",
       0,
       {drive("MAIN"), drive("BACKUP")},
       {{"MAIN", 0, 1}, {"BACKUP", 0, 1}},
       {"Nothing to copy", false}},
      {"two drives",
       kTwelveGB,
       {drive("MAIN"), drive("BACKUP")},
       roomy,
       {TransferText::size(kTwelveGB) + " to copy, enough space on both drives", false}},
      {"one drive",
       kTwelveGB,
       {drive("MAIN"), drive("BACKUP", false)},
       {roomy[0]},
       {TransferText::size(kTwelveGB) + " to copy, enough space on MAIN", false}},
      {"three drives",
       kTwelveGB,
       {drive("MAIN"), drive("BACKUP"), drive("THIRD")},
       {roomy[0], roomy[1], {"THIRD", 100'000'000'000, 1}},
       {TransferText::size(kTwelveGB) + " to copy, enough space on all drives", false}},
      // 12,000,000,000 + 512,000,000 exceeds 12,300,000,000 by 212,000,000 bytes.
      {"one drive short",
       kTwelveGB,
       {drive("MAIN"), drive("BACKUP")},
       {{"MAIN", 12'300'000'000, 1}, roomy[1]},
       {"MAIN needs 212 MB more", true}},
      {"both short, in order",
       kTwelveGB,
       {drive("MAIN"), drive("BACKUP")},
       {{"MAIN", 12'300'000'000, 1}, {"BACKUP", 12'000'000'000, 1}},
       {"MAIN needs 212 MB more, BACKUP needs 512 MB more", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FooterBar::summary(c.bytes, c.drives, c.spaces), c.summary) << c.what;
  }
}

TEST(FooterBarViewTest, ControlsWriteTheSettingsAndProxyMenusFollowTheSwitch) {
  testing::TempTree tree;
  testing::ModelServices services(tree.makeFolder("config"));
  AppSettings& settings = services.settings();
  Summary shown{"Nothing to copy", false};
  int asked = 0;
  // Captures by reference, so assigning to shown later changes what the footer gets at its next
  // request.
  FooterBarView footer(settings, [&] {
    ++asked;
    return shown;
  });
  footer.show();
  auto* makeProxies = footer.findChild<QCheckBox*>("makeProxies");
  auto* format = footer.findChild<QComboBox*>("proxyFormat");
  auto* size = footer.findChild<QComboBox*>("proxySize");
  auto* saveReport = footer.findChild<QCheckBox*>("saveReport");
  // A renamed control would come back as null, so stop here before one is dereferenced.
  ASSERT_TRUE(makeProxies && format && size && saveReport);
  EXPECT_EQ(format->accessibleName(), "Proxy format");
  QStringList sizes;
  for (int i = 0; i < size->count(); ++i) sizes.append(size->itemText(i));
  EXPECT_EQ(sizes, (QStringList{"Quarter (540p)", "Half (1080p)", "Full (Original)"}));
  EXPECT_EQ(size->currentText(), "Half (1080p)");

  // The switch starts on in a fresh config, so one click turns it off.
  QTest::mouseClick(makeProxies, Qt::LeftButton);
  EXPECT_FALSE(settings.makeProxies());
  EXPECT_FALSE(format->isEnabled());
  EXPECT_FALSE(size->isEnabled());
  EXPECT_EQ(format->currentText(), "ProRes Proxy") << "disabled menus keep their values";
  // The other direction: a change made in the settings must reach the switch and its menus without
  // a click.
  settings.setMakeProxies(true);
  EXPECT_TRUE(makeProxies->isChecked());
  EXPECT_TRUE(format->isEnabled());

  // Emits the signal that a user's pick sends; QComboBox does not send it when the index is set
  // from code. Index 1 is the H.264 entry.
  format->activated(1);
  EXPECT_EQ(settings.proxyCodec(), ProxyCodec::h264);
  settings.setProxyScale(ProxyScale::quarter);
  EXPECT_EQ(size->currentText(), "Quarter (540p)");
  QTest::mouseClick(saveReport, Qt::LeftButton);
  EXPECT_FALSE(settings.saveReports());

  // Many requests in a row make one summary, and the text is red when a drive is short.
  const int before = asked;
  // Changing the value alone does not touch the label; the footer has to ask again.
  shown = {"MAIN needs 212 MB more", true};
  for (int i = 0; i < 50; ++i) footer.scheduleRefresh();
  // The refresh is scheduled, not immediate, so the event loop must run before the count below
  // means anything.
  EXPECT_TRUE(QTest::qWaitFor([&] { return footer.summaryText() == "MAIN needs 212 MB more"; }));
  EXPECT_EQ(asked, before + 1);
  EXPECT_TRUE(footer.summaryIsWarning());
}

}  // namespace
}  // namespace ardentwick
