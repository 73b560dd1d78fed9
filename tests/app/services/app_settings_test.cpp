/*
 * Checks that typed application settings and the JSON file behind them stay in step, in both
 * directions. The fixture's tests put a file in a temporary tree, build a settings object over a
 * fresh store, then compare what the getters return with what is on disk, reading the file without
 * the store's help. The later tests drive the store itself: where its file lives, how it sets
 * aside a file it cannot use, what it refuses to write and how batches delay writing. Since the
 * file is the only link between one store and the next, the tests prove persistence by opening a
 * second one.
 */
#include "app/services/app_settings.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/copy/config_file.h"
#include "engine/platform/log.h"
#include "tests/app/support/qt_printers.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so each starts with its own tree and no
// settings file unless it writes one.
class AppSettingsTest : public ::testing::Test {
 protected:
  fs::path file() const { return m_tree.at("config/Ardentwick/settings.json"); }
  void writeStored(const json& values) { m_tree.writeFile(file(), values.dump()); }
  // Parses the file afresh on each call, so the result is what reached the disk and not what a
  // store holds in memory. A missing or broken file fails the test here.
  json stored() const { return json::parse(m_tree.readFile(file())); }
  // Makes a new store on each call, so a value seen through a second object can only have come
  // from the file.
  std::unique_ptr<AppSettings> open() {
    return std::make_unique<AppSettings>(std::make_shared<SettingsStore>(file()));
  }
  // Tells a replaced file from one rewritten in place: a new file renamed over the old name brings
  // another inode number, while writing into the same file keeps it. If stat fails, the
  // expectation is recorded and the zeroed struct gives 0.
  ino_t inode() const {
    struct stat info {};
    EXPECT_EQ(::stat(file().c_str(), &info), 0);
    return info.st_ino;
  }

  testing::TempTree m_tree;
};

TEST_F(AppSettingsTest, FirstStart_WritesEveryDefaultAndNoOptionalKey) {
  std::unique_ptr<AppSettings> settings = open();
  // Compares the whole document, so an extra key fails as surely as a missing one; key order does
  // not matter. The settings object is still alive here, which shows that the defaults are written
  // at start-up and not at destruction.
  EXPECT_EQ(stored(), json::parse(R"({
    "proxyScale": "half", "proxyCodec": "proRes", "makeProxies": true, "saveReports": true,
    "writePDF": true, "writeMHL": true, "animatedBackground": true, "cameraIcons": true,
    "confirmQuit": true, "maxConcurrent": 4, "projectNaming": "date", "jobPrefix": "QOVA",
    "lastJobNumber": 0})"));
  EXPECT_EQ(settings->templatePath(), std::nullopt);
  EXPECT_EQ(settings->proxyScale(), ProxyScale::half);
  EXPECT_EQ(settings->jobPrefix(), "QOVA");
}

// What one stored value reads as, and what start-up leaves in the file for its key (nothing
// for a key that must be absent).
struct StoredValueCase {
  std::string key;
  json stored;
  std::optional<json> leftInFile;
  std::function<void(const AppSettings&)> check;
};

TEST_F(AppSettingsTest, StartUp_ReadsEachStoredValueAndWritesTheResultBack) {
  // A value of the wrong type or an unknown name falls back to the default, and the default
  // replaces it in the file. Names match by exact case: "H264" becomes "proRes" while "h264"
  // stays. Integers are not clamped, so 20 and -5 are kept, but 2.5 and "6" are no integers and
  // give 4. The number 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer,
  // and gives 0.
  const std::vector<StoredValueCase> cases = {
      {"writePDF", "no", true, [](const AppSettings& s) { EXPECT_TRUE(s.writePDF()); }},
      {"makeProxies", false, false, [](const AppSettings& s) { EXPECT_FALSE(s.makeProxies()); }},
      {"cameraIcons", 0, true, [](const AppSettings& s) { EXPECT_TRUE(s.cameraIcons()); }},
      {"confirmQuit", json::array({false}), true,
       [](const AppSettings& s) { EXPECT_TRUE(s.confirmQuit()); }},
      {"proxyCodec", "H264", "proRes",
       [](const AppSettings& s) { EXPECT_EQ(s.proxyCodec(), ProxyCodec::proRes); }},
      {"proxyCodec", "h264", "h264",
       [](const AppSettings& s) { EXPECT_EQ(s.proxyCodec(), ProxyCodec::h264); }},
      {"proxyScale", "Full", "half",
       [](const AppSettings& s) { EXPECT_EQ(s.proxyScale(), ProxyScale::half); }},
      {"proxyScale", "quarter", "quarter",
       [](const AppSettings& s) { EXPECT_EQ(s.proxyScale(), ProxyScale::quarter); }},
      {"projectNaming", "JobNumber", "date",
       [](const AppSettings& s) { EXPECT_EQ(s.projectNaming(), ProjectNamingStyle::date); }},
      {"projectNaming", "jobNumber", "jobNumber",
       [](const AppSettings& s) { EXPECT_EQ(s.projectNaming(), ProjectNamingStyle::jobNumber); }},
      {"maxConcurrent", 0, 0, [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent(), 0); }},
      {"maxConcurrent", 20, 20, [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent(), 20); }},
      {"maxConcurrent", "6", 4, [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent(), 4); }},
      {"maxConcurrent", 2.5, 4, [](const AppSettings& s) { EXPECT_EQ(s.maxConcurrent(), 4); }},
      {"lastJobNumber", -5, -5, [](const AppSettings& s) { EXPECT_EQ(s.lastJobNumber(), -5); }},
      {"lastJobNumber", 18446744073709551615ull, 0,
       [](const AppSettings& s) { EXPECT_EQ(s.lastJobNumber(), 0); }},
      {"jobPrefix", "", "", [](const AppSettings& s) { EXPECT_EQ(s.jobPrefix(), ""); }},
      {"jobPrefix", 7, "QOVA", [](const AppSettings& s) { EXPECT_EQ(s.jobPrefix(), "QOVA"); }},
      {"jobPrefix", "Ünïcode Job", "Ünïcode Job",
       [](const AppSettings& s) { EXPECT_EQ(s.jobPrefix(), QStringLiteral("Ünïcode Job")); }},
      {"templatePath", "", "",
       [](const AppSettings& s) { EXPECT_EQ(s.templatePath(), QString()); }},
      {"templatePath", "/srv/templates/Show", "/srv/templates/Show",
       [](const AppSettings& s) { EXPECT_EQ(s.templatePath(), "/srv/templates/Show"); }},
      {"defaultMainFolder", true, std::nullopt,
       [](const AppSettings& s) { EXPECT_EQ(s.defaultMainFolder(), std::nullopt); }},
      {"defaultBackupFolder", "/media/crew/B", "/media/crew/B",
       [](const AppSettings& s) { EXPECT_EQ(s.defaultBackupFolder(), "/media/crew/B"); }},
  };
  for (const StoredValueCase& entry : cases) {
    // The same expectations run for each row, so a failure needs the key and stored value to say
    // which row it belongs to.
    SCOPED_TRACE(entry.key + " stored as " + entry.stored.dump());
    // Replaces the file left by the previous row, so start-up finds just the key under test and a
    // foreign key, and has to add the rest.
    writeStored({{entry.key, entry.stored}, {"someoneElses", "kept"}});
    std::unique_ptr<AppSettings> settings = open();
    entry.check(*settings);
    json left = stored();
    if (entry.leftInFile) {
      // The null default makes a missing key fail the comparison instead of throwing, so the
      // remaining rows still run.
      EXPECT_EQ(left.value(entry.key, json()), *entry.leftInFile);
    } else {
      EXPECT_FALSE(left.contains(entry.key));
    }
    // A key the settings do not know must come through the start-up rewrite untouched.
    EXPECT_EQ(left.value("someoneElses", json()), "kept");
    // The thirteen keys that always exist, the stranger's, and an optional one that holds text.
    bool optionalKey = entry.key == "templatePath" || entry.key == "defaultMainFolder" ||
                       entry.key == "defaultBackupFolder";
    // The count catches stray keys that the checks above would miss. For example, a templatePath
    // of "/srv/templates/Show" gives 13 + 1 + 1 = 15, while a defaultMainFolder stored as true is
    // dropped, leaving 14.
    EXPECT_EQ(left.size(), optionalKey && entry.leftInFile ? 15u : 14u);
  }
}

TEST_F(AppSettingsTest, Assignments_SurviveReopening) {
  {
    // Each value assigned in this block differs from what a first start gives, so a setter that
    // failed to save would show up as a default after reopening. The block ends the first object
    // before the second reads the file.
    std::unique_ptr<AppSettings> settings = open();
    settings->setTemplatePath("/srv/templates/Feature");
    settings->setProxyScale(ProxyScale::full);
    settings->setProxyCodec(ProxyCodec::h264);
    settings->setMakeProxies(false);
    settings->setSaveReports(false);
    settings->setWritePDF(false);
    settings->setWriteMHL(false);
    settings->setAnimatedBackground(false);
    settings->setCameraIcons(false);
    settings->setConfirmQuit(false);
    settings->setMaxConcurrent(7);
    settings->setDefaultMainFolder("/media/crew/A");
    settings->setDefaultBackupFolder("/media/crew/B");
    settings->setProjectNaming(ProjectNamingStyle::jobNumber);
    settings->setJobPrefix("JOB");
    settings->setLastJobNumber(41);
  }
  std::unique_ptr<AppSettings> reopened = open();
  EXPECT_EQ(reopened->templatePath(), "/srv/templates/Feature");
  EXPECT_EQ(reopened->proxyScale(), ProxyScale::full);
  EXPECT_EQ(reopened->proxyCodec(), ProxyCodec::h264);
  EXPECT_FALSE(reopened->makeProxies());
  EXPECT_FALSE(reopened->saveReports());
  EXPECT_FALSE(reopened->writePDF());
  EXPECT_FALSE(reopened->writeMHL());
  EXPECT_FALSE(reopened->animatedBackground());
  EXPECT_FALSE(reopened->cameraIcons());
  EXPECT_FALSE(reopened->confirmQuit());
  EXPECT_EQ(reopened->maxConcurrent(), 7);
  EXPECT_EQ(reopened->defaultMainFolder(), "/media/crew/A");
  EXPECT_EQ(reopened->defaultBackupFolder(), "/media/crew/B");
  EXPECT_EQ(reopened->projectNaming(), ProjectNamingStyle::jobNumber);
  EXPECT_EQ(reopened->jobPrefix(), "JOB");
  EXPECT_EQ(reopened->lastJobNumber(), 41);

  // None removes the key, and the next start reads none.
  reopened->setTemplatePath(std::nullopt);
  // Looks at the file while the object is still open: the key has to go at the assignment, not at
  // shutdown.
  EXPECT_FALSE(stored().contains("templatePath"));
  reopened.reset();
  EXPECT_EQ(open()->templatePath(), std::nullopt);
}

// The remembered folders are paths: one whose name is not UTF-8 survives the store as its
// bytes; a UTF-8 path is stored as its own text.
TEST_F(AppSettingsTest, FoldersThatAreNotUtf8_ReadBackAsTheirBytes) {
  // The literal is split because a hex escape takes in all the hex digits that follow it. Written
  // as one piece, "\xffain" would read the "a" as part of the escape. In "T\xe9mplate" below, "m"
  // is no hex digit, so no split is needed.
  const fs::path main =
      "/media/crew/M\xff"
      "ain";
  const fs::path backup = "/media/crew/Backup";
  const fs::path templateFolder = "/home/crew/T\xe9mplate";
  {
    std::unique_ptr<AppSettings> settings = open();
    settings->setDefaultMainFolder(StoredPaths::text(main));
    settings->setDefaultBackupFolder(StoredPaths::text(backup));
    settings->setTemplatePath(StoredPaths::text(templateFolder));
  }
  // JSON text has to be valid UTF-8, so the byte 0xFF is stored as U+FFFD followed by its two hex
  // digits: "M", U+FFFD, "ff", "ain".
  EXPECT_EQ(stored().at("defaultMainFolder"), "/media/crew/M\uFFFDffain");
  EXPECT_EQ(stored().at("defaultBackupFolder"), "/media/crew/Backup");
  std::unique_ptr<AppSettings> reopened = open();
  // Compares paths rather than text, as the stored form with its marker names no folder on the
  // disk; turning it back must restore the 0xFF byte.
  EXPECT_EQ(StoredPaths::path(*reopened->defaultMainFolder()), main);
  EXPECT_EQ(StoredPaths::path(*reopened->defaultBackupFolder()), backup);
  EXPECT_EQ(StoredPaths::path(*reopened->templatePath()), templateFolder);
}

TEST_F(AppSettingsTest, Assignment_WritesEvenUnchangedButTellsOnlyOfChanges) {
  std::unique_ptr<AppSettings> settings = open();
  std::vector<bool> callbacks;
  // The callback and the Qt signal are separate ways of hearing about a change, so both are
  // watched. They are attached after opening, which keeps anything start-up does out of the
  // counts.
  settings->onMakeProxiesChanged = [&](bool value) { callbacks.push_back(value); };
  QSignalSpy makeProxiesSpy(settings.get(), &AppSettings::makeProxiesChanged);
  QSignalSpy maxConcurrentSpy(settings.get(), &AppSettings::maxConcurrentChanged);

  // Somebody removed the key behind the store's back: the same value is written again.
  ino_t before = inode();
  settings->setMakeProxies(true);
  // The value was already true, so the content cannot show that a write took place. The inode can,
  // because the replacement is created while the old file still exists and so cannot share its
  // number.
  EXPECT_NE(inode(), before);
  EXPECT_EQ(stored().value("makeProxies", json()), true);
  EXPECT_EQ(makeProxiesSpy.count(), 0);
  EXPECT_TRUE(callbacks.empty());

  settings->setMakeProxies(false);
  EXPECT_EQ(stored().value("makeProxies", json()), false);
  // Stops the test when no signal came, since the next line takes the first recorded one.
  ASSERT_EQ(makeProxiesSpy.count(), 1);
  EXPECT_EQ(makeProxiesSpy.at(0).at(0).toBool(), false);
  EXPECT_EQ(callbacks, std::vector<bool>{false});

  // Observers of one setting hear nothing of another.
  settings->setMaxConcurrent(4);
  // The assignment of 4 above equals the default and stays silent; 5 is a real change. That is why
  // the spy counts one signal for two assignments.
  settings->setMaxConcurrent(5);
  EXPECT_EQ(maxConcurrentSpy.count(), 1);
  EXPECT_EQ(makeProxiesSpy.count(), 1);
  EXPECT_EQ(callbacks.size(), 1u);
}

TEST_F(AppSettingsTest, Assignment_ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  std::unique_ptr<AppSettings> settings = open();
  // A reader that opened the file before the write keeps reading the whole old file: the new
  // one is written beside it and renamed over, never rewritten in place.
  std::string before = m_tree.readFile(file());
  fs::path held = m_tree.at("held.json");
  // The hard link is a second name for the same inode and stands in for the reader's open file. A
  // rename over settings.json leaves that inode alone, whereas writing in place would change what
  // the link shows.
  fs::create_hard_link(file(), held);
  settings->setJobPrefix("AFTER");
  EXPECT_EQ(m_tree.readFile(held), before);
  EXPECT_EQ(stored().value("jobPrefix", json()), "AFTER");
  // The link lies at the root of the tree, outside this folder, so a leftover temporary file would
  // be the only possible extra name.
  EXPECT_EQ(testing::namesIn(file().parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsStore, StandardFile_FollowsXdgConfigHomeElseHome) {
  struct Case {
    std::optional<std::string> configHome;
    std::string home;
    fs::path expected;
  };
  // Only an absolute XDG_CONFIG_HOME counts. "/srv/config" wins over the home folder, while
  // "relative/config" is passed over and the path falls back to "/home/crew/.config".
  const std::vector<Case> cases = {
      {"/srv/config", "/home/crew", "/srv/config/Ardentwick/settings.json"},
      {std::nullopt, "/home/crew", "/home/crew/.config/Ardentwick/settings.json"},
      {"relative/config", "/home/crew", "/home/crew/.config/Ardentwick/settings.json"},
      {"", "/home/crew", "/home/crew/.config/Ardentwick/settings.json"},
  };
  for (const Case& entry : cases) {
    // Both variables are set for each row because the answer depends on the pair; the scoped
    // objects last until the end of the iteration.
    testing::ScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", entry.configHome);
    testing::ScopedEnvironmentVariable home("HOME", entry.home);
    EXPECT_EQ(SettingsStore::standardFile(), entry.expected);
  }
}

TEST(SettingsStore, UnreadableFile_IsMovedAsideAndTheStoreStartsEmpty) {
  testing::TempTree tree;
  // The first text is cut off in the middle of a value. The other two are valid JSON, but their
  // top level is a list and a string, and settings need an object there.
  for (std::string bad : {"{\"makeProxies\": fal", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(bad);
    // Writes over the good file of the previous round, so the second and third bad files find the
    // plain "unreadable" name already taken.
    fs::path file = tree.writeFile("Ardentwick/settings.json", bad);
    SettingsStore store(file);
    EXPECT_EQ(store.boolean("makeProxies"), std::nullopt);
    store.setBoolean("makeProxies", false);
    // Only the new key is there: nothing of the bad file is carried over, and the store can be
    // used normally after setting it aside.
    EXPECT_EQ(json::parse(tree.readFile(file)), json::parse(R"({"makeProxies": false})"));
  }
  // Each bad file is kept, none written over.
  EXPECT_EQ(testing::namesIn(tree.at("Ardentwick")),
            (std::vector<std::string>{"settings.json", "settings.unreadable (2).json",
                                      "settings.unreadable (3).json", "settings.unreadable.json"}));
  // The first file keeps the plain name and later ones are numbered from (2), so the third round's
  // text is found under (3).
  EXPECT_EQ(tree.readFile("Ardentwick/settings.unreadable.json"), "{\"makeProxies\": fal");
  EXPECT_EQ(tree.readFile("Ardentwick/settings.unreadable (3).json"), "\"text\"");
}

// A stray tool's value nested thousands of levels deep: such a file was written back at the
// next start many times larger (3,000 levels: 6 KB became 18 MB, set aside only by the start
// after) or crashed the writer at every start (100,000 levels). And a compact list many levels
// down reads but would grow past what a settings file may be once written back indented.
TEST(SettingsStore, AFileItCannotKeep_IsSetAsideOnceWithItsLogLine) {
  auto log = std::make_shared<MemoryLogSink>();
  // The sink is global to the process, so the previous one is kept and put back at the end of the
  // test.
  std::shared_ptr<LogSink> previous = setLogSink(log);
  // A depth of 3 gives "[[[]]]", so the text is twice as many bytes as there are levels.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string wide = std::string(14, '[') + "0";
  for (int element = 0; element < 200'000; ++element) wide += ",0";
  wide += std::string(14, ']');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3,000 levels", nested(3'000)},
      {"100,000 levels", nested(100'000)},
      {"grows when indented", wide},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    testing::TempTree tree;
    const std::string text = R"({"lastJobNumber": 41, "strayTool": )" + value + "}";
    fs::path file = tree.writeFile("Ardentwick/settings.json", text);
    // The sink collects records across all three cases, so each case counts from where the last
    // one ended.
    const size_t linesBefore = log->records().size();
    {
      AppSettings settings(std::make_shared<SettingsStore>(file));
      // The file held 41, yet the default comes back: the file is set aside as a whole, and
      // readable keys beside the bad value are not rescued.
      EXPECT_EQ(settings.lastJobNumber(), 0);
      settings.setLastJobNumber(42);
    }
    // The next start reads what was written, and sets nothing more aside.
    EXPECT_EQ(AppSettings(std::make_shared<SettingsStore>(file)).lastJobNumber(), 42);
    EXPECT_EQ(testing::namesIn(tree.at("Ardentwick")),
              (std::vector<std::string>{"settings.json", "settings.unreadable.json"}));
    EXPECT_EQ(tree.readFile("Ardentwick/settings.unreadable.json"), text);
    const std::vector<LogRecord> records = log->records();
    // Two starts have happened by now, and exactly one new line shows that only the first of them
    // set a file aside. The check also ensures there is a last record to look at.
    ASSERT_EQ(records.size(), linesBefore + 1);
    EXPECT_EQ(records.back().level, LogLevel::warning);
    EXPECT_NE(records.back().message.find("settings.unreadable.json"), std::string::npos);
  }
  setLogSink(previous);
}

// The file a store could not keep is told, with where it went, so the user can be told; a
// store that read its file, or found none, has nothing to tell. A key nested 60 levels deep is
// more than a settings file may hold.
TEST(SettingsStore, AFileItCannotKeep_IsToldWithWhereItWent) {
  testing::TempTree tree;
  std::string nested = "1";
  // Builds from the inside out: the first pass gives {"level": 1}, the second {"level": {"level":
  // 1}}, and so on to 60 objects.
  for (int level = 0; level < 60; ++level) nested = R"({"level": )" + nested + "}";
  const fs::path file = tree.writeFile("Ardentwick/settings.json",
                                       R"({"jobPrefix": "JOB", "strayTool": )" + nested + "}");
  {
    SettingsStore store(file);
    EXPECT_EQ(store.string("jobPrefix"), std::nullopt);
    // The pair holds the path the store was given and the path the file was moved to.
    EXPECT_EQ(store.unreadable(),
              (SettingsStore::Unreadable{file, tree.at("Ardentwick/settings.unreadable.json")}));
    // Puts a good file back under the original name, so the store opened next has a readable file
    // and reports nothing.
    store.setString("jobPrefix", "NEW");
  }
  EXPECT_EQ(SettingsStore(file).unreadable(), std::nullopt);
  // The folder "Elsewhere" was never created, which covers the case of a store that finds no file.
  EXPECT_EQ(SettingsStore(tree.at("Elsewhere/settings.json")).unreadable(), std::nullopt);
}

TEST(SettingsStore, NeverWritesWhatItCouldNotReadBack) {
  testing::TempTree tree;
  fs::path file = tree.at("Ardentwick/settings.json");
  SettingsStore store(file);
  store.setString("jobPrefix", "JOB");
  // The value alone is as long as the largest file allowed, so with its key, quotes and braces the
  // document must exceed the limit.
  store.setString("notes", std::string(ConfigFile::kMaxBytes, 'x'));
  // A fresh store reads the disk, showing that the refused write left the last good file in place.
  EXPECT_EQ(SettingsStore(file).string("jobPrefix"), "JOB");
  EXPECT_FALSE(SettingsStore(file).string("notes").has_value());
  // Neither a temporary file nor a set-aside copy may remain from the refused write.
  EXPECT_EQ(testing::namesIn(tree.at("Ardentwick")), std::vector<std::string>{"settings.json"});
}

TEST(SettingsStore, Batch_WritesOnceWhenTheLastBatchEnds) {
  testing::TempTree tree;
  fs::path file = tree.at("Ardentwick/settings.json");
  SettingsStore store(file);
  {
    // Batches nest, and only the end of the outermost one writes. The outer batch is declared
    // first in its block so that both assignments fall inside it.
    SettingsStore::Batch outer(store);
    store.setInteger("a", 1);
    {
      SettingsStore::Batch inner(store);
      store.setString("b", "two");
    }
    // The inner batch has ended here with the outer one still open, so nothing may be on disk yet.
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(json::parse(tree.readFile(file)), json::parse(R"({"a": 1, "b": "two"})"));
}

}  // namespace
}  // namespace ardentwick
