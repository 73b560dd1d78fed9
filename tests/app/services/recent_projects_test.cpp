/*
 * Checks how the recent projects list is kept in a JSON settings file: what an entry looks like on
 * disk, which roots count as the same project, how entries merge, how long the list grows, and
 * what damaged data reads as. Tests either go through RecentProjects and then read the file back,
 * or write the file by hand and open a list on it. Both routes share one settings path inside the
 * fixture's temporary tree. Opening a second list on that path stands in for a restart, since it
 * reads through a new store.
 */
#include "app/services/recent_projects.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/support/qt_printers.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;

// 2024-05-01T09:00:00Z plus some seconds.
Date at(int offsetSeconds) { return Date{seconds{1714554000 + offsetSeconds}}; }

class RecentProjectsTest : public ::testing::Test {
 protected:
  // Not created by the fixture, so a test that doesn't write it first starts from a missing file,
  // which has to read as an empty list.
  fs::path file() const { return m_tree.at("Ardentwick/settings.json"); }
  // Replaces the whole settings file, leaving this one key in it. The value may be any JSON, which
  // lets tests store something that isn't a list.
  void writeStored(const json& recents) {
    m_tree.writeFile(file(), json{{"recentProjects", recents}}.dump());
  }
  // Parses the file on disk again at each call, so it shows what was really written rather than
  // what a RecentProjects object holds. The file must exist by then, because parsing empty text
  // throws.
  json stored() const { return json::parse(m_tree.readFile(file()))["recentProjects"]; }
  RecentProjects open() const { return RecentProjects(std::make_shared<SettingsStore>(file())); }
  // Builds an entry in the stored form. The single root is derived from the name, and lastOpened
  // counts seconds from 2001, not from 1970 as at() does.
  static json entry(const std::string& id, const std::string& name, double lastOpened) {
    return {{"id", id},
            {"name", name},
            {"projectRoots", json::array({"/media/crew/A/" + name})},
            {"lastOpened", lastOpened}};
  }
  static std::vector<QString> names(const std::vector<RecentProject>& list) {
    std::vector<QString> result;
    for (const RecentProject& project : list) result.push_back(project.name);
    return result;
  }

  testing::TempTree m_tree;
};

TEST_F(RecentProjectsTest, Add_StoresTheEntryAsCompactJsonAndReadsItBack) {
  RecentProjects recents = open();
  EXPECT_TRUE(recents.all().empty());
  // Microseconds give the date a fraction: 1714554000.25 s since 1970 less the 978307200 s up to
  // 2001 is 736246800.25. A quarter is exact in binary, so the fraction can survive the trip
  // through a double.
  RecentProject added =
      recents.add("Night Shoot", {"/media/crew/A/Night Shoot", "/mnt/B/Night Shoot"},
                  Date{std::chrono::microseconds{1714554000250000}});

  // Read while the list object is still alive: add has to write the file itself, without a
  // separate save or a destructor.
  json list = stored();
  ASSERT_EQ(list.size(), 1u);
  const json& object = list[0];
  EXPECT_EQ(object.size(), 4u);
  std::string id = object.at("id").get<std::string>();
  // Upper case without braces is the stored form. QUuid's default text has braces and lower case,
  // so writing that directly would fail here.
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                  .match(QString::fromStdString(id))
                  .hasMatch())
      << id;
  EXPECT_EQ(QUuid::fromString(QString::fromStdString(id)), added.id);
  EXPECT_EQ(object.at("name"), "Night Shoot");
  EXPECT_EQ(object.at("projectRoots"),
            json::parse(R"(["/media/crew/A/Night Shoot", "/mnt/B/Night Shoot"])"));
  // Seconds since 2001-01-01 UTC, with the fraction.
  EXPECT_DOUBLE_EQ(object.at("lastOpened").get<double>(), 736246800.25);

  std::vector<RecentProject> read = open().all();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], added);
  EXPECT_EQ(read[0].rootURLs(),
            (std::vector<fs::path>{"/media/crew/A/Night Shoot", "/mnt/B/Night Shoot"}));
}

TEST_F(RecentProjectsTest, Add_SameRootsKeepTheIdOtherOrderOrMoreRootsMakeANewEntry) {
  RecentProjects recents = open();
  // The first root is tidied before it is stored and compared: "Show/../Show/." becomes "Show",
  // with no slash left at the end. Without that, the plain spelling used below would not match
  // this entry.
  RecentProject first = recents.add("Show", {"/media/crew/A/Show/../Show/.", "/mnt/B/Show"}, at(0));
  EXPECT_EQ(first.projectRoots, (QStringList{"/media/crew/A/Show", "/mnt/B/Show"}));
  recents.add("Other", {"/media/crew/A/Other"}, at(10));

  // The same roots under a new name keep the id and move to the front.
  RecentProject renamed =
      recents.add("Show Renamed", {"/media/crew/A/Show", "/mnt/B/Show"}, at(20));
  EXPECT_EQ(renamed.id, first.id);
  std::vector<RecentProject> list = recents.all();
  EXPECT_EQ(names(list), (std::vector<QString>{"Show Renamed", "Other"}));
  EXPECT_EQ(list[0].lastOpened, at(20));

  // The same two folders swapped. Order is part of a project's identity, so this is a new entry
  // beside "Show Renamed" and "Other"; the three-root one then makes four.
  RecentProject backupFirst = recents.add("Show", {"/mnt/B/Show", "/media/crew/A/Show"}, at(30));
  RecentProject moreDrives =
      recents.add("Show", {"/media/crew/A/Show", "/mnt/B/Show", "/mnt/C/Show"}, at(40));
  EXPECT_NE(backupFirst.id, first.id);
  EXPECT_NE(moreDrives.id, first.id);
  EXPECT_EQ(recents.all().size(), 4u);
}

// A project that gains a drive is one entry: the entry of its former roots takes the new ones
// with its id and moves to the front, and an entry already recorded for the new roots is merged
// into it. Without an entry for the former roots the new ones are recorded as any opening is.
TEST_F(RecentProjectsTest, Replace_AProjectThatGainsADriveStaysOneEntry) {
  RecentProjects recents = open();
  const std::vector<fs::path> two = {"/media/crew/A/Show", "/mnt/B/Show"};
  const std::vector<fs::path> three = {"/media/crew/A/Show", "/mnt/B/Show", "/mnt/C/Show"};
  RecentProject first = recents.add("Show", two, at(0));
  recents.add("Other", {"/media/crew/A/Other"}, at(10));

  RecentProject grown = recents.replace(two, "Show", three, at(20));
  EXPECT_EQ(grown.id, first.id);
  std::vector<RecentProject> list = recents.all();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rootURLs(), three);
  EXPECT_EQ(list[0].id, first.id);
  EXPECT_EQ(list[0].lastOpened, at(20));
  EXPECT_EQ(list[1].name, "Other");

  // The new roots were recorded already (opened before from another list): one entry remains.
  const std::vector<fs::path> four = {"/media/crew/A/Show", "/mnt/B/Show", "/mnt/C/Show",
                                      "/mnt/D/Show"};
  // Sets up the collision: this entry holds the four roots, while the add after it matches the
  // grown entry and keeps first.id. Replacing three roots with four then finds an entry on both
  // sides, and the one for the former roots must keep its id.
  RecentProject earlier = recents.add("Show", four, at(30));
  recents.add("Show", three, at(40));
  RecentProject merged = recents.replace(three, "Show", four, at(50));
  EXPECT_EQ(merged.id, first.id);
  list = recents.all();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rootURLs(), four);
  EXPECT_NE(list[0].id, earlier.id);

  // The former roots were taken off the list meanwhile: the new ones are added as new.
  recents.remove(first.id);
  // With first.id removed, no entry has the four roots any more, so there is no id to inherit.
  RecentProject fresh = recents.replace(four, "Show", {"/mnt/E/Show"}, at(60));
  EXPECT_NE(fresh.id, first.id);
  EXPECT_EQ(names(recents.all()), (std::vector<QString>{"Show", "Other"}));
}

// A root whose name is not UTF-8 is kept as its bytes, escaped as the project record escapes
// file names, and reads back as itself after a restart; the same root matches its entry.
TEST_F(RecentProjectsTest, Add_KeepsRootsThatAreNotUtf8AsTheirBytes) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and the "a" of "ain" is one. \xe9 needs no split, as a slash ends it.
  const std::vector<fs::path> roots = {
      "/media/crew/M\xff"
      "ain/Show",
      "/media/crew/B\xe9/Show"};
  RecentProject first = open().add("Show", roots, at(0));
  // A byte that isn't valid UTF-8 is written as U+FFFD followed by its two hex digits, so 0xff
  // becomes U+FFFD and "ff". The JSON stays valid text and the byte can be recovered.
  EXPECT_EQ(stored()[0].at("projectRoots"),
            json::parse("[\"/media/crew/M\uFFFDffain/Show\", \"/media/crew/B\uFFFDe9/Show\"]"));

  RecentProjects restarted = open();
  ASSERT_EQ(restarted.all().size(), 1u);
  EXPECT_EQ(restarted.all()[0].rootURLs(), roots);
  EXPECT_EQ(restarted.add("Show", roots, at(10)).id, first.id);
  EXPECT_EQ(restarted
                .add("Other",
                     {"/media/crew/M\xfe"
                      "ain/Show",
                      roots[1]},
                     at(20))
                .rootURLs()[0],
            fs::path("/media/crew/M\xfe"
                     "ain/Show"));
  EXPECT_EQ(restarted.all().size(), 2u) << "another byte is another root";
}

TEST_F(RecentProjectsTest, Add_MatchesRootsInCanonicalUnicodeForm) {
  RecentProjects recents = open();
  // One "é" is a single code point, the other an "e" with a combining accent. The bytes differ but
  // the text is canonically equal, so both must find the same entry.
  RecentProject composed = recents.add("Café", {"/media/crew/A/Caf\u00e9"}, at(0));
  RecentProject decomposed = recents.add("Café", {"/media/crew/A/Cafe\u0301"}, at(10));
  EXPECT_EQ(decomposed.id, composed.id);
  EXPECT_EQ(recents.all().size(), 1u);
}

TEST_F(RecentProjectsTest, Add_KeepsTenDroppingTheOldest) {
  RecentProjects recents = open();
  for (int i = 0; i < 10; ++i) {
    recents.add(QStringLiteral("P%1").arg(i), {fs::path("/media/crew/A") / std::to_string(i)},
                at(i));
  }
  // P0, dated at(0), is the oldest of the ten and gives way, which leaves P1 last. The file is cut
  // to ten as well, not just the list in memory.
  recents.add("Eleventh", {"/media/crew/A/eleventh"}, at(100));
  std::vector<RecentProject> list = recents.all();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().name, "Eleventh");
  EXPECT_EQ(list.back().name, "P1");
  EXPECT_EQ(stored().size(), 10u);
}

TEST_F(RecentProjectsTest, All_OneBadEntryReadsAsAnEmptyListThatTheNextAddReplaces) {
  const std::string id = "9A3F1C2E-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
  json good = entry(id, "Good", 700000000.5);
  json missingDate = good;
  missingDate.erase("lastOpened");
  json textDate = good;
  // A number held as text is not converted; it counts as a bad entry.
  textDate["lastOpened"] = "700000000";
  json badId = entry("not-a-uuid", "Bad", 1.0);
  // QUuid::fromString accepts braces, so a successful parse alone is not enough to accept an id.
  json bracedId = entry("{" + id + "}", "Bad", 1.0);
  json rootNotText = good;
  rootNotText["projectRoots"] = json::array({"/media/crew/A", 5});
  json nameMissing = good;
  nameMissing.erase("name");
  // Several cases pair a valid entry with a bad one, before or after it, to show that the valid
  // one is not salvaged. The last three are not arrays at all: a bare entry, JSON inside a string,
  // and a number.
  const std::vector<json> badStored = {
      json::array({good, missingDate}), json::array({good, textDate}),
      json::array({badId, good}),       json::array({bracedId}),
      json::array({rootNotText}),       json::array({nameMissing}),
      json::array({good, 3}),           good,
      json("[{\"id\": \"x\"}]"),        json(42),
  };
  for (const json& bad : badStored) {
    SCOPED_TRACE(bad.dump());
    writeStored(bad);
    EXPECT_TRUE(open().all().empty());
  }

  // Other keys are ignored, and a lower-case id reads.
  json extra = entry("9a3f1c2e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "Extra", 700000000.0);
  extra["colour"] = "red";
  writeStored(json::array({extra}));
  ASSERT_EQ(open().all().size(), 1u);
  EXPECT_EQ(open().all()[0].id, QUuid::fromString(QString::fromStdString(id)));

  // "Good" is lost here too: the add starts from the empty list that was read and overwrites what
  // was stored.
  writeStored(json::array({good, missingDate}));
  RecentProjects recents = open();
  recents.add("Alone", {"/media/crew/A/Alone"}, at(0));
  EXPECT_EQ(names(recents.all()), std::vector<QString>{"Alone"});
}

TEST_F(RecentProjectsTest, All_AListNestedTooDeepReadsAsEmptyAndTheNextAddReadsBack) {
  // Copying such a list out of the store recursed once per level until the stack ran out.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  m_tree.writeFile(file(), R"({"recentProjects": )" + deep + "}");
  RecentProjects recents = open();
  EXPECT_TRUE(recents.all().empty());
  // The unreadable file is kept byte for byte under another name beside the settings, so the add
  // that follows can't destroy its contents.
  EXPECT_EQ(m_tree.readFile("Ardentwick/settings.unreadable.json"),
            R"({"recentProjects": )" + deep + "}");
  recents.add("Alone", {"/media/crew/A/Alone"}, at(0));
  EXPECT_EQ(names(open().all()), std::vector<QString>{"Alone"});
}

TEST_F(RecentProjectsTest, All_SortsByDateKeepingTheStoredOrderOfEqualDates) {
  // Stored out of date order, with SameA and SameB sharing a date, so an unstable sort could swap
  // them.
  writeStored(json::array({entry("00000000-0000-4000-8000-000000000001", "Older", 100.0),
                           entry("00000000-0000-4000-8000-000000000002", "SameA", 200.0),
                           entry("00000000-0000-4000-8000-000000000003", "Newest", 300.0),
                           entry("00000000-0000-4000-8000-000000000004", "SameB", 200.0)}));
  RecentProjects recents = open();
  EXPECT_EQ(names(recents.all()), (std::vector<QString>{"Newest", "SameA", "SameB", "Older"}));

  // Removing an id no entry has rewrites the list in date order.
  recents.remove(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000ff")));
  // "Newest" was third in the file and is now first, so even a removal that matches nothing writes
  // the sorted list back.
  EXPECT_EQ(stored()[0]["name"], "Newest");
  EXPECT_EQ(stored().size(), 4u);

  recents.remove(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000002")));
  EXPECT_EQ(names(recents.all()), (std::vector<QString>{"Newest", "SameB", "Older"}));
}

TEST_F(RecentProjectsTest, Add_AnEarlierDateIsListedInDateOrderOnTheNextRead) {
  RecentProjects recents = open();
  recents.add("Late", {"/media/crew/A/Late"}, at(100));
  recents.add("Early", {"/media/crew/A/Early"}, at(0));
  // Add puts the new entry at the front of the file whatever its date, and sorting happens on
  // reading. The stored order can therefore differ from what all() returns until something
  // rewrites it.
  EXPECT_EQ(stored()[0]["name"], "Early");
  EXPECT_EQ(names(recents.all()), (std::vector<QString>{"Late", "Early"}));
}

}  // namespace
}  // namespace ardentwick
