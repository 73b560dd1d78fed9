/*
 * Checks how a Premiere panel folder is installed into an extensions folder and how a per-domain
 * debug flag is switched on. Most tests build a panel in a temporary tree, pass it to install with
 * a target folder and a debug-mode store, then compare the resulting names, file contents and
 * written domains. An in-memory store stands in where the calls themselves matter; later tests use
 * the file-backed UserPreferences. The failure tests rest on one order of steps: check the
 * manifest, stage a copy, swap it in, then write the flags.
 */
#include "engine/sync_output/premiere_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/platform/resources.h"
#include "tests/support/build_paths.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::namesIn;
using testing::TempTree;
using testing::treeOf;

// The ExtensionBundleId attribute is what makes install accept a test panel. Its exact spelling
// counts: double quotation marks, no spaces around the equals sign, this letter case.
const std::string kManifest =
    "<?xml version=\"1.0\"?>\n<ExtensionManifest Version=\"9.0\" "
    "ExtensionBundleId=\"la.qova.ardentwick.sync\" ExtensionBundleVersion=\"1.0.0\">\n"
    "</ExtensionManifest>\n";

// A debug-mode store in memory that records what it was told to write.
class MemoryDebugModeStore : public PremierePanel::DebugModeStore {
 public:
  // A domain missing here reads as nullopt, which differs from a stored "0".
  std::map<std::string, std::string> values;
  // Keeps call order and repeats, so ElementsAre also catches a domain written twice. It grows
  // across installs until a test clears it.
  std::vector<std::string> enabled;

  std::optional<std::string> playerDebugMode(std::string_view domain) override {
    auto found = values.find(std::string(domain));
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  // Updating values as well as the log lets a second install see the flag as already set.
  void enablePlayerDebugMode(std::string_view domain) override {
    enabled.emplace_back(domain);
    values[std::string(domain)] = "1";
  }
};

// Builds a panel that install accepts. The version text ends up in index.html and js/panel.js, so
// version "2" gives "<html>2</html>" and a test can tell which panel is in place.
fs::path makePanel(TempTree& tree, const fs::path& relative, const std::string& version = "1") {
  tree.writeFile(relative / "CSXS" / "manifest.xml", kManifest);
  tree.writeFile(relative / "index.html", "<html>" + version + "</html>");
  tree.writeFile(relative / "js" / "panel.js", "// " + version);
  return tree.at(relative);
}

TEST(PremierePanel, Constants) {
  EXPECT_EQ(PremierePanel::bundleID.size(), 23u);
  EXPECT_EQ(PremierePanel::stagingPrefix, "." + std::string(PremierePanel::bundleID) + "-new-");
  // The bytes E2 96 B8 are the UTF-8 form of U+25B8, a small triangle. The space after each \xB8
  // also ends the hex escape; a letter E directly behind it would be read as another hex digit.
  EXPECT_EQ(PremierePanel::restartText,
            "Restart Premiere, then choose Window \xE2\x96\xB8 Extensions \xE2\x96\xB8 Ardentwick "
            "Sync.");
  EXPECT_EQ(PremierePanel::domain(9), "com.adobe.CSXS.9");
  EXPECT_EQ(PremierePanel::extensionsFolder("/home/ana"),
            fs::path("/home/ana/Library/Application Support/Adobe/CEP/extensions"));
  EXPECT_STREQ(
      PremierePanel::InstallError::panelMissing().what(),
      "The Premiere panel is missing from Ardentwick. Reinstall Ardentwick and try again.");
}

TEST(PremierePanel, Install_RefusesAPanelWithoutThisBundlesManifestAndTouchesNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> manifest;  // none: no manifest file
  };
  // Single quotation marks and spaces around the equals sign are legal XML and still refused, so
  // the match is on exact text. The last case contains that exact text, so its refusal has to come
  // from the invalid bytes FF FE.
  const std::vector<Case> cases = {
      {"no manifest", std::nullopt},
      {"another bundle", "<ExtensionManifest ExtensionBundleId=\"la.qova.other\">"},
      {"single quotation marks", "<ExtensionManifest ExtensionBundleId='la.qova.ardentwick.sync'>"},
      {"spaces around the equals sign",
       "<ExtensionManifest ExtensionBundleId = \"la.qova.ardentwick.sync\">"},
      {"other letter case", "<ExtensionManifest extensionbundleid=\"la.qova.ardentwick.sync\">"},
      {"not UTF-8", "\xFF\xFE ExtensionBundleId=\"la.qova.ardentwick.sync\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.writeFile("panel/index.html", "<html/>");
    if (c.manifest) tree.writeFile("panel/CSXS/manifest.xml", *c.manifest);
    // Nothing under home exists yet, so the later check on home shows that a refusal comes before
    // even a parent folder is made.
    fs::path extensions = tree.at("home/Library/Application Support/Adobe/CEP/extensions");
    MemoryDebugModeStore store;
    try {
      PremierePanel::install(tree.at("panel"), extensions, store);
      // ADD_FAILURE records the failure without leaving the test, so the checks below the catch
      // still run.
      ADD_FAILURE() << "installed";
    } catch (const PremierePanel::InstallError& error) {
      EXPECT_EQ(error.kind(), PremierePanel::InstallError::Kind::panelMissing);
    }
    EXPECT_FALSE(fs::exists(tree.at("home")));
    EXPECT_THAT(store.enabled, IsEmpty());
  }
  // A manifest that is a folder is no manifest either.
  TempTree tree;
  tree.makeFolder("panel/CSXS/manifest.xml");
  MemoryDebugModeStore store;
  EXPECT_THROW(PremierePanel::install(tree.at("panel"), tree.at("extensions"), store),
               PremierePanel::InstallError);
  EXPECT_FALSE(fs::exists(tree.at("extensions")));
}

TEST(PremierePanel, Install_ReplacesAnEarlierInstallationWhole) {
  TempTree tree;
  fs::path extensions = tree.at("home/Library/Application Support/Adobe/CEP/extensions");
  // A neighbour from another vendor, which both installs have to leave as it is.
  tree.writeFile(extensions / "com.other.panel" / "index.html", "theirs");
  MemoryDebugModeStore store;

  fs::path first = makePanel(tree, "first", "1");
  // This file tells replacing from merging: if the second panel were copied over the first, it
  // would still show up in the listing below.
  tree.writeFile("first/only-in-first.txt", "old");
  fs::path installed = PremierePanel::install(first, extensions, store);
  EXPECT_EQ(installed, extensions / "la.qova.ardentwick.sync");
  EXPECT_EQ(tree.readFile(installed / "index.html"), "<html>1</html>");

  fs::path second = makePanel(tree, "second", "2");
  EXPECT_EQ(PremierePanel::install(second, extensions, store), installed);
  EXPECT_THAT(treeOf(installed),
              ElementsAre("CSXS", "CSXS/manifest.xml", "index.html", "js", "js/panel.js"));
  EXPECT_EQ(tree.readFile(installed / "index.html"), "<html>2</html>");
  EXPECT_THAT(namesIn(extensions), ElementsAre("com.other.panel", "la.qova.ardentwick.sync"));
  EXPECT_EQ(tree.readFile(extensions / "com.other.panel" / "index.html"), "theirs");
  // The panel given is copied, not moved.
  EXPECT_TRUE(fs::exists(second / "index.html"));
}

TEST(PremierePanel, Install_SweepsStagingFoldersOfAnInterruptedInstallOnly) {
  TempTree tree;
  fs::path extensions = tree.makeFolder("extensions");
  // The sweep goes by the staging prefix. This entry has an identifier behind the prefix; the next
  // is the bare prefix and a plain file, and must go too.
  tree.writeFile("extensions/.la.qova.ardentwick.sync-new-0A4C1E88-0000-4000-8000-000000000001/x",
                 "left over");
  tree.writeFile("extensions/.la.qova.ardentwick.sync-new-", "left over too");
  // Near misses that must stay: this one ends in "-old" rather than "-new-", and the next has
  // neither the leading dot nor this bundle's name.
  tree.makeFolder("extensions/.la.qova.ardentwick.sync-old");
  tree.makeFolder("extensions/la.qova.other-new-1");
  MemoryDebugModeStore store;
  PremierePanel::install(makePanel(tree, "panel"), extensions, store);
  EXPECT_THAT(namesIn(extensions), ElementsAre(".la.qova.ardentwick.sync-old",
                                               "la.qova.ardentwick.sync", "la.qova.other-new-1"));
}

// exFAT through FUSE cannot exchange two names: the earlier installation moves aside instead.
TEST(PremierePanel, Install_ReplacesAnEarlierInstallationWhereNamesCannotBeExchanged) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::exfat);
  testing::Mounts mounts;
  testing::Mount drive = mounts.mountExfat(16);
  fs::path extensions = drive.path() / "extensions";
  // The panel lies on a different file system from the extensions folder, so its files can't
  // simply be renamed into place.
  TempTree tree;
  MemoryDebugModeStore store;
  fs::path first = makePanel(tree, "first", "1");
  tree.writeFile("first/old.txt", "old");
  fs::path installed = PremierePanel::install(first, extensions, store);
  PremierePanel::install(makePanel(tree, "second", "2"), extensions, store);
  // A single name means that neither the staging folder nor the earlier installation moved aside
  // is left behind.
  EXPECT_THAT(namesIn(extensions), ElementsAre("la.qova.ardentwick.sync"));
  EXPECT_THAT(treeOf(installed),
              ElementsAre("CSXS", "CSXS/manifest.xml", "index.html", "js", "js/panel.js"));
  EXPECT_EQ(tree.readFile(installed / "index.html"), "<html>2</html>");
}

TEST(PremierePanel, Install_LeavesOutTheTopLevelTestFilesOnly) {
  TempTree tree;
  fs::path panel = makePanel(tree, "panel");
  // Only the exact names test.sh and test directly under the panel are dropped. The same names
  // inside js stay, and so does the top-level tests.sh.
  tree.writeFile("panel/test.sh", "#!/bin/sh");
  tree.writeFile("panel/test/panel_test.js", "test");
  tree.writeFile("panel/js/test", "kept");
  tree.writeFile("panel/js/test.sh", "kept");
  tree.writeFile("panel/tests.sh", "kept");
  MemoryDebugModeStore store;
  fs::path installed = PremierePanel::install(panel, tree.at("extensions"), store);
  EXPECT_THAT(treeOf(installed), ElementsAre("CSXS", "CSXS/manifest.xml", "index.html", "js",
                                             "js/panel.js", "js/test", "js/test.sh", "tests.sh"));
  EXPECT_TRUE(fs::exists(panel / "test.sh"));
}

TEST(PremierePanel, Install_SwitchesDebugModeOnWhereItIsNotOneAlready) {
  TempTree tree;
  MemoryDebugModeStore store;
  // Domain 9 already holds "1" and is skipped. 10 holds "0", 11 is absent and 12 holds "true",
  // which doesn't count as "1", so these are written. 14 lies past the last domain handled, 13,
  // and keeps its "0".
  store.values = {{"com.adobe.CSXS.9", "1"},
                  {"com.adobe.CSXS.10", "0"},
                  {"com.adobe.CSXS.12", "true"},
                  {"com.adobe.CSXS.14", "0"}};
  PremierePanel::install(makePanel(tree, "panel"), tree.at("extensions"), store);
  EXPECT_THAT(store.enabled, ElementsAre("com.adobe.CSXS.10", "com.adobe.CSXS.11",
                                         "com.adobe.CSXS.12", "com.adobe.CSXS.13"));
  EXPECT_EQ(store.values["com.adobe.CSXS.14"], "0");

  // A second install finds every domain set and writes none.
  store.enabled.clear();
  PremierePanel::install(makePanel(tree, "panel"), tree.at("extensions"), store);
  EXPECT_THAT(store.enabled, IsEmpty());
}

TEST(PremierePanel, Install_WhenTheCopyFailsKeepsTheEarlierInstallationAndNoStaging) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::tmpfs);
  testing::Mounts mounts;
  // 256 KiB holds the small first panel but not the 1 MiB file added to the second, so the copy
  // runs out of space partway.
  testing::Mount small = mounts.mountTmpfs(256 * 1024);
  fs::path extensions = small.path() / "extensions";
  TempTree tree;
  MemoryDebugModeStore store;
  fs::path installed = PremierePanel::install(makePanel(tree, "old", "old"), extensions, store);

  fs::path big = makePanel(tree, "big", "new");
  tree.writeFileOfSize("big/media/intro.mov", 1024 * 1024);
  // The first install filled this list, so it has to be emptied before it can speak for the
  // second.
  store.enabled.clear();
  try {
    PremierePanel::install(big, extensions, store);
    ADD_FAILURE() << "installed on a full drive";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), ENOSPC);
  }
  EXPECT_THAT(namesIn(extensions), ElementsAre("la.qova.ardentwick.sync"));
  EXPECT_EQ(tree.readFile(installed / "index.html"), "<html>old</html>");
  EXPECT_THAT(store.enabled, IsEmpty());
}

TEST(PremierePanel, Install_WhenTheSwapFailsKeepsTheEarlierInstallationAndNoStaging) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::tmpfs);
  testing::Mounts mounts;
  // A mounted file system in the installed folder's place cannot be renamed away (EBUSY).
  testing::Mount earlier = mounts.mountTmpfs(1024 * 1024);
  TempTree tree;
  fs::path extensions = tree.makeFolder("extensions");
  fs::path installed = tree.makeFolder("extensions/la.qova.ardentwick.sync");
  // MS_BIND ignores the file system type and data, hence the null pointers. If the mount fails,
  // the assertion leaves the test before the unmounting guard exists.
  ASSERT_EQ(::mount(earlier.path().c_str(), installed.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  // Declared after tree and earlier, so it is destroyed before them and the mount is detached
  // first, even when the test ends early. MNT_DETACH works on a mount that is still busy.
  struct Unbind {
    fs::path path;
    ~Unbind() { ::umount2(path.c_str(), MNT_DETACH); }
  } unbind{installed};
  // Written after the bind mount, so it lands on the mounted file system and not in the folder
  // hidden beneath.
  tree.writeFile(installed / "index.html", "earlier");

  MemoryDebugModeStore store;
  try {
    PremierePanel::install(makePanel(tree, "panel"), extensions, store);
    ADD_FAILURE() << "swapped a mount point";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), EBUSY);
  }
  EXPECT_THAT(namesIn(extensions), ElementsAre("la.qova.ardentwick.sync"));
  EXPECT_THAT(treeOf(installed), ElementsAre("index.html"));
  // No flag was set beforehand, so an empty list shows that debug mode isn't touched until the
  // swap has succeeded.
  EXPECT_THAT(store.enabled, IsEmpty());
}

TEST(PremierePanel, Install_ReportsAnExtensionsFolderThatCannotBeMade) {
  TempTree tree;
  // extensionsFolder leads through home/Library, and no folder can be made below a regular file.
  tree.writeFile("home/Library", "a file where a folder belongs");
  MemoryDebugModeStore store;
  EXPECT_THROW(PremierePanel::install(makePanel(tree, "panel"),
                                      PremierePanel::extensionsFolder(tree.at("home")), store),
               PosixError);
  EXPECT_THAT(store.enabled, IsEmpty());
}

TEST(PremierePanel, TheBundledPanelIsFoundAmongTheResourcesAndInstalls) {
  fs::path resources = testing::buildRoot() / "resources";
  std::optional<fs::path> panel = Resources::directory(resources, PremierePanel::resourceName);
  ASSERT_TRUE(panel.has_value()) << "no " << PremierePanel::resourceName << " in " << resources;
  // Without this, the later check that test.sh was left out would also pass for a panel that had
  // none.
  ASSERT_TRUE(fs::exists(*panel / "test.sh"));

  // Must come before the preferences, whose default folder is expected under this environment's
  // configHome.
  testing::TestEnvironment environment;
  PremierePanel::UserPreferences preferences;
  fs::path installed = PremierePanel::install(
      *panel, PremierePanel::extensionsFolder(environment.home()), preferences);
  EXPECT_TRUE(fs::is_regular_file(installed / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(installed / "jsx" / "host.jsx"));
  EXPECT_FALSE(fs::exists(installed / "test.sh"));
  EXPECT_FALSE(fs::exists(installed / "test"));
  for (int version = 9; version <= 13; ++version) {
    EXPECT_EQ(preferences.playerDebugMode(PremierePanel::domain(version)), "1");
  }
  EXPECT_EQ(preferences.folder(), environment.configHome() / "Ardentwick" / "Preferences");
}

TEST(PremierePanelUserPreferences, ReadsTextAndNumbersAndKeepsOtherKeys) {
  TempTree tree;
  PremierePanel::UserPreferences preferences(tree.at("prefs"));
  // The prefs folder doesn't exist yet; reading gives nullopt and doesn't throw.
  EXPECT_EQ(preferences.playerDebugMode("com.adobe.CSXS.9"), std::nullopt);

  struct Case {
    const char* stored;
    std::optional<std::string> read;
  };
  // Numbers come back as decimal text, so 12 reads as "12". Null, a missing key, a root that isn't
  // an object and text that isn't JSON all read as unset.
  const std::vector<Case> cases = {
      {R"({"PlayerDebugMode": "1"})", "1"},
      {R"({"PlayerDebugMode": "0"})", "0"},
      {R"({"PlayerDebugMode": 1})", "1"},
      {R"({"PlayerDebugMode": 12})", "12"},
      {R"({"PlayerDebugMode": null})", std::nullopt},
      {R"({"Other": "1"})", std::nullopt},
      {R"(["PlayerDebugMode"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The same preferences object reads each new content, so values have to come from disk on
    // every call.
    tree.writeFile("prefs/com.adobe.CSXS.10.json", c.stored);
    EXPECT_EQ(preferences.playerDebugMode("com.adobe.CSXS.10"), c.read);
  }

  tree.writeFile("prefs/com.adobe.CSXS.11.json", R"({"LogLevel": "6", "PlayerDebugMode": "0"})");
  preferences.enablePlayerDebugMode("com.adobe.CSXS.11");
  EXPECT_EQ(preferences.playerDebugMode("com.adobe.CSXS.11"), "1");
  EXPECT_THAT(tree.readFile("prefs/com.adobe.CSXS.11.json"), ::testing::HasSubstr("\"LogLevel\""));

  // Enabling a domain with no file makes the folder and the file.
  PremierePanel::UserPreferences fresh(tree.at("new/prefs"));
  fresh.enablePlayerDebugMode("com.adobe.CSXS.9");
  EXPECT_EQ(fresh.playerDebugMode("com.adobe.CSXS.9"), "1");
  EXPECT_THAT(namesIn(tree.at("new/prefs")), ElementsAre("com.adobe.CSXS.9.json"));
}

TEST(PremierePanelUserPreferences, MovesAnUnreadableDomainAsideBeforeWriting) {
  TempTree tree;
  PremierePanel::UserPreferences preferences(tree.path());
  // Takes the first name for a file moved aside, so the unreadable one has to go to "unreadable
  // (2)" instead of overwriting it.
  tree.writeFile("com.adobe.CSXS.9.unreadable.json", "earlier");
  tree.writeFile("com.adobe.CSXS.9.json", "{ hand edited");
  preferences.enablePlayerDebugMode("com.adobe.CSXS.9");
  EXPECT_EQ(preferences.playerDebugMode("com.adobe.CSXS.9"), "1");
  EXPECT_EQ(tree.readFile("com.adobe.CSXS.9.unreadable.json"), "earlier");
  EXPECT_EQ(tree.readFile("com.adobe.CSXS.9.unreadable (2).json"), "{ hand edited");
}

// Read back as text, a value 100,000 levels deep was written out level by level until the
// stack ran out, in the middle of the install.
TEST(PremierePanelUserPreferences, ADomainNestedTooDeepIsMovedAsideAtInstall) {
  TempTree tree;
  PremierePanel::UserPreferences preferences(tree.at("prefs"));
  // Balanced brackets make this valid JSON of 200,000 characters; depth is the one thing wrong
  // with it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The first puts the deep value in the flag itself, the second in an unrelated key beside a
  // plain "0". Both files have to be moved aside.
  const std::vector<std::string> stored = {
      R"({"PlayerDebugMode": )" + deep + "}",
      R"({"PlayerDebugMode": "0", "LogLevel": )" + deep + "}",
  };
  tree.writeFile("prefs/com.adobe.CSXS.9.json", stored[0]);
  tree.writeFile("prefs/com.adobe.CSXS.10.json", stored[1]);
  EXPECT_EQ(preferences.playerDebugMode("com.adobe.CSXS.9"), std::nullopt);

  // Domains 9 and 10 meet a file too deep to use, while 11 to 13 have no file and get a new one.
  PremierePanel::install(makePanel(tree, "panel"), tree.at("extensions"), preferences);
  for (int version = 9; version <= 13; ++version) {
    EXPECT_EQ(preferences.playerDebugMode(PremierePanel::domain(version)), "1");
  }
  EXPECT_EQ(tree.readFile("prefs/com.adobe.CSXS.9.unreadable.json"), stored[0]);
  EXPECT_EQ(tree.readFile("prefs/com.adobe.CSXS.10.unreadable.json"), stored[1]);
}

TEST(PremierePanelUserPreferences, NeverWritesOutsideItsFolder) {
  TempTree tree;
  PremierePanel::UserPreferences preferences(tree.at("prefs"));
  // An empty name, the two dot names and names with a slash are ignored without an exception.
  for (const char* domain : {"", ".", "..", "../escape", "a/b"}) {
    preferences.enablePlayerDebugMode(domain);
    EXPECT_EQ(preferences.playerDebugMode(domain), std::nullopt);
  }
  // The listing starts one level above prefs, so a file written through "../escape" would appear
  // here. Even the prefs folder isn't made.
  EXPECT_THAT(treeOf(tree.path()), IsEmpty());
}

}  // namespace
}  // namespace ardentwick
