/*
 * Exercises a move that must answer EEXIST rather than replace its target, through its chain of
 * fallbacks: exclusive rename, then hard link and unlink, then an exclusively created placeholder
 * that a plain rename covers. The move takes its file system calls as a bundle of functions, and
 * the tests pass in bundles of their own. One kind answers from a table and touches no disk; the
 * other forwards to the real system but can refuse the first two steps, which forces a later
 * fallback. Both write down the calls they get, so a test can compare the path taken as well as
 * the result and the files left behind. Statuses are 0 for success or a positive errno value.
 */
#include "engine/copy/no_overwrite_rename.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::MountKind;

// What each call answers.
struct Script {
  // Every status starts as success, so a table row names only the calls that fail. With {.renamex
  // = EINVAL} alone, the link and the unlink both succeed and the move ends with 0.
  std::int32_t renamex = 0;
  std::int32_t link = 0;
  std::int32_t createExclusive = 0;
  std::int32_t rename = 0;
  std::int32_t unlinkFrom = 0;
  std::int32_t unlinkTo = 0;
};

// Calls that answer from a script and write down every call they get.
struct ScriptedCalls {
  Script script;
  std::vector<std::string> made;

  // The functions fill Calls by position: exclusive rename, link, exclusive create, rename,
  // unlink. They capture this object's address, so it must stay alive and in place for as long as
  // the returned Calls is used.
  NoOverwriteRename::Calls calls() {
    return NoOverwriteRename::Calls{
        [this](const std::string& from, const std::string& to) {
          made.push_back("renamex " + from + " " + to);
          return script.renamex;
        },
        [this](const std::string& from, const std::string& to) {
          made.push_back("link " + from + " " + to);
          return script.link;
        },
        [this](const std::string& path) {
          made.push_back("create " + path);
          return script.createExclusive;
        },
        [this](const std::string& from, const std::string& to) {
          made.push_back("rename " + from + " " + to);
          return script.rename;
        },
        [this](const std::string& path) {
          made.push_back("unlink " + path);
          // The move unlinks for two reasons: the source after a successful link, and the
          // placeholder after a failed rename. The path tells them apart, which works only because
          // the test names its source literally "from".
          return path == "from" ? script.unlinkFrom : script.unlinkTo;
        },
    };
  }
};

TEST(NoOverwriteRename, FallbackTableOverInjectedCalls) {
  struct Case {
    const char* name;
    Script script;
    std::int32_t result;
    // The complete list of calls in order. A call made after a final error fails the case just as
    // a missing one does.
    std::vector<std::string> made;
  };
  const std::string renamex = "renamex from to";
  const std::string link = "link from to";
  const std::string create = "create to";
  const std::string rename = "rename from to";
  const std::string unlinkFrom = "unlink from";
  const std::string unlinkTo = "unlink to";
  // The same errno can mean different things at different steps: EPERM from the exclusive rename
  // ends the move, while EPERM from the link leads on to the placeholder. For {.renamex = EINVAL,
  // .link = EPERM, .rename = EIO} the move tries the rename and the link, creates "to", fails to
  // rename over it, unlinks "to" and answers EIO. The unlink's own status must not hide that first
  // error, as the last row shows with ENOSPC against EIO.
  const Case cases[] = {
      {"exclusive rename succeeds", {.renamex = 0}, 0, {renamex}},
      {"target taken", {.renamex = EEXIST}, EEXIST, {renamex}},
      {"other rename errors are final", {.renamex = EXDEV}, EXDEV, {renamex}},
      {"EPERM from the rename is final", {.renamex = EPERM}, EPERM, {renamex}},
      {"EIO from the rename is final", {.renamex = EIO}, EIO, {renamex}},
      {"EINVAL falls back to link", {.renamex = EINVAL}, 0, {renamex, link, unlinkFrom}},
      {"EOPNOTSUPP falls back to link", {.renamex = EOPNOTSUPP}, 0, {renamex, link, unlinkFrom}},
      {"ENOSYS falls back to link", {.renamex = ENOSYS}, 0, {renamex, link, unlinkFrom}},
      {"link finds the target taken", {.renamex = EINVAL, .link = EEXIST}, EEXIST, {renamex, link}},
      {"unlink after link fails",
       {.renamex = EINVAL, .link = 0, .unlinkFrom = EIO},
       EIO,
       {renamex, link, unlinkFrom}},
      {"EPERM from link falls back to the placeholder",
       {.renamex = EINVAL, .link = EPERM},
       0,
       {renamex, link, create, rename}},
      {"EOPNOTSUPP from link falls back to the placeholder",
       {.renamex = EOPNOTSUPP, .link = EOPNOTSUPP},
       0,
       {renamex, link, create, rename}},
      {"placeholder finds the target taken",
       {.renamex = EINVAL, .link = EPERM, .createExclusive = EEXIST},
       EEXIST,
       {renamex, link, create}},
      {"placeholder cannot be created",
       {.renamex = ENOSYS, .link = EPERM, .createExclusive = EACCES},
       EACCES,
       {renamex, link, create}},
      {"rename onto the placeholder fails and the placeholder goes",
       {.renamex = EINVAL, .link = EPERM, .rename = EIO},
       EIO,
       {renamex, link, create, rename, unlinkTo}},
      {"the rename's error wins over the placeholder's removal",
       {.renamex = EINVAL, .link = EPERM, .rename = ENOSPC, .unlinkTo = EIO},
       ENOSPC,
       {renamex, link, create, rename, unlinkTo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, since the calls it holds are compared as a whole.
    ScriptedCalls scripted{c.script, {}};
    EXPECT_EQ(NoOverwriteRename::move("from", "to", scripted.calls()), c.result);
    EXPECT_EQ(scripted.made, c.made);
  }
}

// The system calls, with the exclusive rename and link optionally refused, so that the
// fallbacks run against a real file system; every call is written down with its status.
struct RecordedSystemCalls {
  // An errno value here is answered in place of the real call; 0 lets the call through. The tests
  // fill these fields by position, so their order matters.
  std::int32_t refuseRenamex = 0;
  std::int32_t refuseLink = 0;
  std::vector<std::string> made;

  NoOverwriteRename::Calls calls() {
    NoOverwriteRename::Calls real = NoOverwriteRename::Calls::system();
    // Hands the status back unchanged, so each function below can record and return in one step.
    // It is copied into those functions along with the real calls, because both are locals that
    // end with calls(); the list itself stays in this object, which must outlive them.
    auto record = [this](const char* name, std::int32_t status) {
      made.push_back(std::string(name) + " " + std::to_string(status));
      return status;
    };
    return NoOverwriteRename::Calls{
        [this, real, record](const std::string& from, const std::string& to) {
          // A refused call never reaches the file system, but it is still written down, with the
          // status it was refused with.
          return record("renamex", refuseRenamex != 0 ? refuseRenamex : real.renamex(from, to));
        },
        [this, real, record](const std::string& from, const std::string& to) {
          return record("link", refuseLink != 0 ? refuseLink : real.link(from, to));
        },
        [real, record](const std::string& path) {
          // The create, rename and unlink steps cannot be refused here, so a placeholder in these
          // tests is a real file on disk.
          return record("create", real.createExclusive(path));
        },
        [real, record](const std::string& from, const std::string& to) {
          return record("rename", real.rename(from, to));
        },
        [real, record](const std::string& path) { return record("unlink", real.unlink(path)); },
    };
  }
};

// Moves onto a free name and onto a taken one in `folder`; the taken one must stay as it was.
void expectNeverReplaces(testing::TempTree& tree, const fs::path& folder,
                         const NoOverwriteRename::Calls& calls) {
  // One source serves all three moves. The two refused moves must leave it whole, both as a check
  // and because the last move needs it.
  fs::path from = tree.writeFile(folder / ".clip.mov.part", "new copy");
  fs::path taken = tree.writeFile(folder / "taken.mov", "earlier copy");
  EXPECT_EQ(NoOverwriteRename::move(from.string(), taken.string(), calls), EEXIST);
  EXPECT_EQ(tree.readFile(taken), "earlier copy");
  EXPECT_EQ(tree.readFile(from), "new copy");

  // A folder in the way must give the same EEXIST as a file, whichever step of the chain notices
  // it.
  fs::path folderTarget = tree.makeFolder(folder / "empty folder");
  EXPECT_EQ(NoOverwriteRename::move(from.string(), folderTarget.string(), calls), EEXIST);
  EXPECT_TRUE(fs::is_directory(folderTarget));
  EXPECT_EQ(tree.readFile(from), "new copy");

  fs::path free = folder / "clip.mov";
  EXPECT_EQ(NoOverwriteRename::move(from.string(), free.string(), calls), 0);
  EXPECT_EQ(tree.readFile(free), "new copy");
  // symlink_status looks at the name itself and does not follow a link, so even a dangling link
  // left under the old name would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));

  // Listing the whole folder also catches leftovers under names the checks above do not ask for,
  // such as a stray temporary file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no specified order, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip.mov", "empty folder", "taken.mov"}));
}

TEST(NoOverwriteRename, SystemCallsNeverReplace) {
  testing::TempTree tree;
  struct Case {
    const char* name;
    std::int32_t refuseRenamex;
    std::int32_t refuseLink;
  };
  // The refusals pick the step that does the work. With 0 and 0 the file system decides; EINVAL
  // for the exclusive rename leads to the link; EOPNOTSUPP followed by EPERM for the link leaves
  // only the placeholder.
  const Case cases[] = {
      {"exclusive rename", 0, 0},
      {"link and unlink", EINVAL, 0},
      {"placeholder", EOPNOTSUPP, EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedSystemCalls recorded{c.refuseRenamex, c.refuseLink, {}};
    // Each case gets a folder of its own, because the helper expects to find exactly its three
    // names there at the end.
    expectNeverReplaces(tree, tree.makeFolder(c.name), recorded.calls());
  }
}

TEST(NoOverwriteRename, FailedRenameOntoPlaceholderLeavesNoPlaceholder) {
  testing::TempTree tree;
  fs::path from = tree.writeFile("part", "bytes");
  fs::path to = tree.at("clip.mov");
  // With both earlier steps refused, the move has to create the placeholder.
  RecordedSystemCalls recorded{EINVAL, EPERM, {}};
  NoOverwriteRename::Calls calls = recorded.calls();
  // Only the rename is replaced. The create and the unlink stay real, so a placeholder does appear
  // on disk and the check below shows that the move took it away again.
  calls.rename = [](const std::string&, const std::string&) { return EIO; };
  EXPECT_EQ(NoOverwriteRename::move(from.string(), to.string(), calls), EIO);
  EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
  EXPECT_EQ(tree.readFile(from), "bytes");
}

// Without an exclusive rename a folder moves only onto a free name: never onto a folder, even
// an empty one, which a plain rename would replace.
TEST(NoOverwriteRename, FoldersMoveOnlyOntoFreeNames) {
  testing::TempTree tree;
  tree.writeFile("new/clip.mov", "new");
  tree.makeFolder("empty");
  tree.writeFile("full/clip.mov", "old");
  FaultInjectingFileCalls refusing;
  // EINVAL is the answer that sends a file on to the link. For a folder the move must find another
  // way, and must still refuse a taken name.
  refusing.add({FaultInjectingFileCalls::Operation::renameNoReplace, "", EINVAL});
  // Runs the same moves with the system's calls and with the refusing ones. The cast gives both
  // entries one pointer type, which a braced list needs for its element type to be deduced.
  for (FileCalls* calls : {&systemFileCalls(), static_cast<FileCalls*>(&refusing)}) {
    NoOverwriteRename::Calls folders = NoOverwriteRename::Calls::forFolders(*calls);
    EXPECT_EQ(NoOverwriteRename::move(tree.at("new").string(), tree.at("empty").string(), folders),
              EEXIST);
    EXPECT_EQ(NoOverwriteRename::move(tree.at("new").string(), tree.at("full").string(), folders),
              EEXIST);
    EXPECT_EQ(tree.readFile("full/clip.mov"), "old");
    EXPECT_EQ(NoOverwriteRename::move(tree.at("new").string(), tree.at("moved").string(), folders),
              0);
    EXPECT_EQ(tree.readFile("moved/clip.mov"), "new");
    // Puts the folder back under its first name, so that the second round finds "new" present and
    // "moved" free.
    fs::rename(tree.at("moved"), tree.at("new"));
  }
  // The link step must be left out for folders, not merely tried and failed, even when the
  // exclusive rename is refused.
  EXPECT_EQ(refusing.count(FaultInjectingFileCalls::Operation::link), 0);
}

TEST(NoOverwriteRename, MoveToFreeNameTakesTheFirstFreeNumber) {
  testing::TempTree tree;
  tree.writeFile("Reports/Day01_A-Cam_Card01.pdf", "first");
  tree.writeFile("Reports/Day01_A-Cam_Card01 (2).pdf", "second");
  fs::path from = tree.writeFile("Reports/.report.tmp", "third");

  // The plain name and "(2)" are taken, so the file lands on "(3)". Numbering starts at 2, and the
  // number goes before the extension.
  fs::path moved =
      NoOverwriteRename::moveToFreeName(from, tree.at("Reports/Day01_A-Cam_Card01.pdf"));
  EXPECT_EQ(moved, tree.at("Reports/Day01_A-Cam_Card01 (3).pdf"));
  EXPECT_EQ(tree.readFile(moved), "third");
  EXPECT_EQ(tree.readFile("Reports/Day01_A-Cam_Card01.pdf"), "first");
  EXPECT_EQ(tree.readFile("Reports/Day01_A-Cam_Card01 (2).pdf"), "second");

  // A free name is used as it is, without a number.
  fs::path next = tree.writeFile("Reports/.other.tmp", "fourth");
  EXPECT_EQ(NoOverwriteRename::moveToFreeName(next, tree.at("Reports/free.mhl")),
            tree.at("Reports/free.mhl"));

  // Only a taken name may lead to the next number. A missing source has to come out as an error
  // with the system's code, although the target name is free.
  try {
    NoOverwriteRename::moveToFreeName(tree.at("Reports/missing"), tree.at("Reports/x.pdf"));
    FAIL() << "no error";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), ENOENT);
  }
}

// FUSE exFAT and FAT have neither an exclusive rename nor hard links. The kernel refuses a
// taken name before the file system sees a rename or link; with both refused outright (as other
// FUSE servers and kernels do), the file system's own exclusive create must refuse it.
TEST(NoOverwriteRename, NeverReplacesOnFuseExfatAndFat) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::exfat, MountKind::fat);
  testing::Mounts mounts;
  testing::TempTree tree;
  std::vector<testing::Mount> drives;
  drives.push_back(mounts.mountExfat(16, "EXFAT"));
  drives.push_back(mounts.mountFat(16, "FAT"));

  // The recorder writes the errno as a decimal number after the call's name, so the expected
  // entries are built from the platform's own values.
  const std::string einval = std::to_string(EINVAL);
  const std::string eperm = std::to_string(EPERM);
  const std::string eexist = std::to_string(EEXIST);
  struct Case {
    const char* name;
    std::int32_t refuseRenamex;
    std::int32_t refuseLink;
    // The calls of the three moves: onto a file, onto a folder, onto a free name.
    std::vector<std::string> made;
  };
  // Without refusals, a taken name answers EEXIST at the first call and the free name goes through
  // all four steps: 1 + 1 + 4 = 6 entries. With only the exclusive rename refused, the link
  // reports the taken names: 2 + 2 + 4 = 8. With both refused, the exclusive create reports them:
  // 3 + 3 + 4 = 10. No unlink appears, because the final rename takes away the source name and
  // covers the placeholder in one step.
  const Case cases[] = {
      {"system",
       0,
       0,
       {"renamex " + eexist, "renamex " + eexist, "renamex " + einval, "link " + eperm, "create 0",
        "rename 0"}},
      {"no exclusive rename",
       EINVAL,
       0,
       {"renamex " + einval, "link " + eexist, "renamex " + einval, "link " + eexist,
        "renamex " + einval, "link " + eperm, "create 0", "rename 0"}},
      {"placeholder only",
       EINVAL,
       EPERM,
       {"renamex " + einval, "link " + eperm, "create " + eexist, "renamex " + einval,
        "link " + eperm, "create " + eexist, "renamex " + einval, "link " + eperm, "create 0",
        "rename 0"}},
  };
  for (const testing::Mount& drive : drives) {
    for (const Case& c : cases) {
      SCOPED_TRACE(drive.path().string() + " " + c.name);
      // The list must start empty for each case, as it is compared with the calls of exactly three
      // moves.
      RecordedSystemCalls recorded{c.refuseRenamex, c.refuseLink, {}};
      expectNeverReplaces(tree, tree.makeFolder(drive.path() / c.name), recorded.calls());
      EXPECT_EQ(recorded.made, c.made);
    }

    // The numbered move takes no injected calls here, so it has to get through the drive's real
    // refusals and still step from the taken "report.pdf" to "report (2).pdf".
    fs::path report = tree.writeFile(drive.path() / "report.tmp", "report");
    tree.writeFile(drive.path() / "report.pdf", "older report");
    EXPECT_EQ(NoOverwriteRename::moveToFreeName(report, drive.path() / "report.pdf"),
              drive.path() / "report (2).pdf");
    EXPECT_EQ(tree.readFile(drive.path() / "report.pdf"), "older report");
    EXPECT_EQ(tree.readFile(drive.path() / "report (2).pdf"), "report");
  }
}

}  // namespace
}  // namespace ardentwick
