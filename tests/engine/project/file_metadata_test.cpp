/*
 * Checks that FileMetadata copies an item with its data, modes, times and extended attributes,
 * strips download marks and .DS_Store files, and sets one flag bit in an attribute value. Tests
 * whose attributes matter mount an ext4 drive, build a tree there, call FileMetadata, then compare
 * the result with the source or with literal values. Attributes are written by direct system
 * calls, so setup does not depend on the class under test, while most checks read them back
 * through FileMetadata. Copying and stripping are separate steps: the copy keeps the marks until
 * stripProvenance runs on it.
 */
#include "engine/project/file_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::Mounts;
using testing::TempTree;
using testing::treeOf;

constexpr const char* kTag = "user.xdg.tags";

// Uses the l-variant of the call so a link is never followed, and passes the size explicitly so
// values may hold zero bytes. Flag 0 creates the attribute or replaces it. A failed ASSERT returns
// from this helper only, so the calling test runs on, already marked as failed.
void setAttribute(const fs::path& item, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(item.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << name << " on " << item << ": " << std::strerror(errno);
}

// EXPECT is used because ASSERT cannot return from a function with a result. The status is zeroed
// first, so a failed lstat yields time 0 rather than stray memory. A link reports its own time,
// not its target's.
struct timespec modifiedOf(const fs::path& item) {
  struct stat status {};
  EXPECT_EQ(::lstat(item.c_str(), &status), 0) << item;
  return status.st_mtim;
}

// The mask 07777 drops the file type bits, so the result compares directly with a chmod value such
// as 0640. The set-id and sticky bits remain in it.
mode_t modeOf(const fs::path& item) {
  struct stat status {};
  EXPECT_EQ(::lstat(item.c_str(), &status), 0) << item;
  return status.st_mode & 07777;
}

// A template as its author left it: marks from a download, a tag, modes, times and a link.
struct MarkedTemplate {
  fs::path root;
  // Paths relative to root, without root itself, so the list of a faithful copy elsewhere compares
  // equal.
  std::vector<std::string> items;
};

// Order matters here: entries first, then attributes and modes, and times last, because creating
// an entry in a folder updates that folder's modification time.
MarkedTemplate makeMarkedTemplate(TempTree& tree, const fs::path& root) {
  tree.writeFile(root / "Editing" / "Template.prproj", "editor project");
  tree.writeFile(root / ".hidden" / "notes.txt", "hidden notes");
  tree.makeSymlink(root / "Editing" / "latest", "Template.prproj");
  // The link is missing from this list because Linux refuses user attributes on links, and
  // setAttribute would fail on it.
  for (const fs::path& item : {root, root / "Editing", root / "Editing" / "Template.prproj",
                               root / ".hidden", root / ".hidden" / "notes.txt"}) {
    setAttribute(item, FileMetadata::kQuarantine.data(), "0081;65f0a1b2;Safari;");
    setAttribute(item, FileMetadata::kProvenance.data(), std::string("\x01\x02", 2));
    setAttribute(item, kTag, "Blue\n4");
  }
  // Only this folder gets the third mark, so stripping has to cope with items that carry some
  // marks and lack others.
  setAttribute(root / "Editing", FileMetadata::kMacl.data(), std::string(72, '\x05'));
  ::chmod((root / "Editing" / "Template.prproj").c_str(), 0640);
  ::chmod((root / ".hidden").c_str(), 0750);
  // The nanosecond parts are nonzero so that a copy keeping whole seconds only would be noticed.
  tree.setModified(root / "Editing" / "Template.prproj", 1'600'000'000, 123'456'789);
  tree.setModified(root / "Editing", 1'500'000'000, 5);
  tree.setModified(root, 1'400'000'000);
  return MarkedTemplate{root, treeOf(root)};
}

TEST(FileMetadata, CopyThenStrip_KeepsDataModesTimesAndTagsButNoProvenanceMark) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("PROJECTS", "5d1c6a3e-0b7f-4e2a-9c8d-112233445566", 16);
  TempTree tree;
  MarkedTemplate source = makeMarkedTemplate(tree, drive.path() / "Template");
  const fs::path copy = drive.path() / "Copy";

  FileMetadata::copyItemPreservingMetadata(source.root, copy);

  EXPECT_EQ(treeOf(copy), source.items);
  EXPECT_EQ(tree.readFile(copy / "Editing" / "Template.prproj"), "editor project");
  EXPECT_EQ(fs::read_symlink(copy / "Editing" / "latest"), "Template.prproj");
  EXPECT_EQ(modeOf(copy / "Editing" / "Template.prproj"), 0640u);
  EXPECT_EQ(modeOf(copy / ".hidden"), 0750u);
  // Folder times are the delicate part: filling a copied folder changes its time, so the copy has
  // to set it after the contents are in place.
  for (const char* relative : {"", "Editing", "Editing/Template.prproj"}) {
    SCOPED_TRACE(relative);
    struct timespec expected = modifiedOf(source.root / relative);
    struct timespec copied = modifiedOf(copy / relative);
    EXPECT_EQ(copied.tv_sec, expected.tv_sec);
    EXPECT_EQ(copied.tv_nsec, expected.tv_nsec);
  }
  // The copy carries everything; the marks go only with the strip.
  EXPECT_TRUE(FileMetadata::xattr(FileMetadata::kQuarantine, copy / ".hidden" / "notes.txt"));

  FileMetadata::stripProvenance(copy);

  // treeOf leaves out the top folder, so it is added by hand to have its marks checked too.
  std::vector<fs::path> items = {copy};
  for (const std::string& relative : treeOf(copy)) items.push_back(copy / relative);
  for (const fs::path& item : items) {
    SCOPED_TRACE(item.string());
    for (std::string_view mark :
         {FileMetadata::kQuarantine, FileMetadata::kMacl, FileMetadata::kProvenance}) {
      EXPECT_FALSE(FileMetadata::xattr(mark, item)) << mark;
    }
    // The link never received a tag, so only the other items must still have theirs. This shows
    // that stripping removes the marks and not every attribute.
    if (!fs::is_symlink(item)) {
      EXPECT_EQ(FileMetadata::xattr(kTag, item), "Blue\n4");
    }
  }
  // The source keeps its own marks.
  EXPECT_TRUE(FileMetadata::xattr(FileMetadata::kQuarantine, source.root / "Editing"));
}

TEST(FileMetadata, Copy_CompletesTheTopItemWithAttributesTheTreeCopyLeaves) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("PROJECTS", "6e2d7b4f-1c80-4f3b-8d9e-223344556677", 16);
  TempTree tree;
  const fs::path source = tree.makeFolder(drive.path() / "Template");
  const fs::path inner = tree.writeFile(source / "inner.txt", "x");
  // Trusted attributes are not copied through the tree; only the top item receives them.
  const std::string note = "trusted.ardentwick-note";
  // Called directly rather than through setAttribute, so that a refusal skips the test instead of
  // failing it. The size 3 is the length of "top" without its terminator.
  if (::lsetxattr(source.c_str(), note.c_str(), "top", 3, 0) != 0) {
    GTEST_SKIP() << "trusted attributes need CAP_SYS_ADMIN: " << std::strerror(errno);
  }
  // The inner file carries the same attribute name with another value, so its absence in the copy
  // below shows that it was left behind, not that it never existed.
  setAttribute(inner, note, "inner");
  setAttribute(source, FileMetadata::kQuarantine.data(), "q");
  setAttribute(source, "user.empty", "");

  const fs::path copy = drive.path() / "Copy";
  FileMetadata::copyItemPreservingMetadata(source, copy);

  EXPECT_EQ(FileMetadata::xattr(note, copy), "top");
  EXPECT_FALSE(FileMetadata::xattr(note, copy / "inner.txt"));
  EXPECT_EQ(FileMetadata::xattr("user.empty", copy), "");
  EXPECT_EQ(FileMetadata::xattr(FileMetadata::kQuarantine, copy), "q");
}

// Each case must throw PosixError with the expected errno. A missing parent folder is not created,
// and an existing target is refused even when the source is a file and the target a folder.
TEST(FileMetadata, Copy_RefusesWhatItCannotCopyAndAnExistingTarget) {
  TempTree tree;
  const fs::path file = tree.writeFile("file.txt", "data");
  const fs::path existing = tree.makeFolder("existing");
  // The pipe is copied here as the top item and must be refused, whereas a pipe met inside a
  // copied folder is skipped.
  const fs::path fifo = tree.makeFifo("folder/pipe");
  struct Case {
    const char* name;
    fs::path from;
    fs::path to;
    int error;
  };
  const Case cases[] = {
      {"missing source", tree.at("missing"), tree.at("copy1"), ENOENT},
      {"existing target", file, existing, EEXIST},
      {"missing parent", file, tree.at("no/such/copy"), ENOENT},
      {"pipe itself", fifo, tree.at("copy2"), EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      FileMetadata::copyItemPreservingMetadata(c.from, c.to);
      // Reached only if the copy returned normally; without this line a missing exception would
      // pass unnoticed.
      ADD_FAILURE() << "copied";
    } catch (const PosixError& error) {
      EXPECT_EQ(error.code(), c.error) << error.detail();
    }
  }
}

// A pipe inside the copied folder holds no data: it is left out and the rest is copied.
TEST(FileMetadata, Copy_LeavesOutAPipeInsideAFolder) {
  TempTree tree;
  tree.writeFile("folder/file.txt", "data");
  tree.makeFifo("folder/pipe");
  const fs::path copy = tree.at("copy");
  FileMetadata::copyItemPreservingMetadata(tree.at("folder"), copy);
  EXPECT_EQ(treeOf(copy), std::vector<std::string>{"file.txt"});
  EXPECT_EQ(tree.readFile(copy / "file.txt"), "data");
}

TEST(FileMetadata, Strip_DeletesDsStoreAtAnyDepthAndNothingElse) {
  TempTree tree;
  const fs::path root = tree.makeFolder("Project");
  for (const char* relative :
       {".DS_Store", ".hidden/.DS_Store", "Package.app/Contents/.DS_Store", "A/B/C/.DS_Store"}) {
    tree.writeFile(root / relative, "store");
  }
  // The name differs only in case, so this file must survive: the match is exact.
  tree.writeFile(root / "A" / ".ds_store", "other case");
  tree.writeFile(root / "A" / "B" / "clip.mov", "clip");

  // No item carries a mark: the missing attributes are not failures.
  FileMetadata::stripProvenance(root);

  // Folders whose only file was a .DS_Store, such as A/B/C, stay behind empty. The comparison
  // depends on order, and the expected list is in byte order: "A/B/C" precedes "A/B/clip.mov"
  // because an uppercase C sorts before a lowercase c.
  EXPECT_EQ(treeOf(root),
            (std::vector<std::string>{".hidden", "A", "A/.ds_store", "A/B", "A/B/C", "A/B/clip.mov",
                                      "Package.app", "Package.app/Contents"}));
}

TEST(FileMetadata, Strip_OfAFileStripsJustThatFile) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("PROJECTS", "7f3e8c5a-2d91-4a4c-9eaf-334455667788", 16);
  TempTree tree;
  const fs::path file = tree.writeFile(drive.path() / "clip.mov", "clip");
  setAttribute(file, FileMetadata::kMacl.data(), "m");
  setAttribute(file, kTag, "Red");

  FileMetadata::stripProvenance(file);

  // Comparing the whole name list shows both that the mark is gone and that nothing but the tag
  // remains.
  EXPECT_EQ(FileMetadata::xattrNames(file), std::vector<std::string>{kTag});
}

// The flag is the bit with value 0x04 in byte 8, counted from zero. A missing or short value is
// padded with zeros to 32 bytes, and a longer one keeps its length.
TEST(FileMetadata, CustomIconFlag_SetsBitFourOfByteEightAndKeepsTheRest) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("PROJECTS", "803f9d6b-3ea2-4b5d-8fb0-445566778899", 16);
  TempTree tree;
  std::string full(32, '\x11');
  // 0x44 already contains 0x04, so setting the flag must leave the value unchanged; toggling the
  // bit would give 0x40 and fail.
  full[8] = '\x44';
  std::string expectedFull = full;
  std::string longer(40, '\x22');
  std::string expectedLonger = longer;
  // 0x22 with 0x04 set gives 0x26, and the other 39 bytes stay 0x22.
  expectedLonger[8] = '\x26';
  std::string expectedEmpty(32, '\0');
  expectedEmpty[8] = '\x04';
  std::string expectedShort = std::string("\x01\x02\x03", 3) + std::string(29, '\0');
  expectedShort[8] = '\x04';
  struct Case {
    const char* name;
    // With nullopt the attribute is not written at all, which differs from writing an empty value.
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {"none", std::nullopt, expectedEmpty},
      {"already set", full, expectedFull},
      {"short", std::string("\x01\x02\x03", 3), expectedShort},
      {"longer", longer, expectedLonger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has its own folder, so no value from an earlier case can leak into the next.
    const fs::path folder = tree.makeFolder(drive.path() / c.name);
    if (c.before) setAttribute(folder, FileMetadata::kFinderInfo.data(), *c.before);

    FileMetadata::setCustomIconFlag(folder);

    EXPECT_EQ(FileMetadata::xattr(FileMetadata::kFinderInfo, folder), c.after);
  }
}

TEST(FileMetadata, Links_HaveTheirOwnAttributesNeverTheTargets) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("PROJECTS", "91409e7c-4fb3-4c6e-90c1-5566778899aa", 16);
  TempTree tree;
  const fs::path target = tree.makeFolder(drive.path() / "Target");
  setAttribute(target, FileMetadata::kQuarantine.data(), "q");
  setAttribute(target, kTag, "Green");
  // The link resolves to the folder tagged above, so a read that followed it would find "Green"
  // and fail the next check.
  const fs::path link = tree.makeSymlink(drive.path() / "Link", "Target");

  EXPECT_FALSE(FileMetadata::xattr(kTag, link));
  EXPECT_EQ(FileMetadata::xattrNames(link), std::vector<std::string>{});
  // Stripping a link must not throw, and must not reach through it to the target's mark.
  FileMetadata::stripProvenance(link);
  EXPECT_EQ(FileMetadata::xattr(FileMetadata::kQuarantine, target), "q");
  // Linux keeps no user attributes on a link: writing one is refused, and the target is not
  // written in its place.
  EXPECT_THROW(FileMetadata::setCustomIconFlag(link), PosixError);
  EXPECT_FALSE(FileMetadata::xattr(FileMetadata::kFinderInfo, target));
}

TEST(FileMetadata, Names_KeepTheListingOrderAndReplaceInvalidBytes) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("PROJECTS", "a2510f8d-50c4-4d7f-81d2-66778899aabb", 16);
  TempTree tree;
  const fs::path file = tree.writeFile(drive.path() / "file", "x");
  EXPECT_EQ(FileMetadata::xattrNames(file), std::vector<std::string>{});
  EXPECT_FALSE(FileMetadata::xattr(kTag, file));
  setAttribute(file, "user.first", "1");
  // The byte 0xff is never valid in UTF-8, yet Linux accepts it in an attribute name.
  setAttribute(file, "user.bad\xff", "2");

  std::vector<std::string> names = FileMetadata::xattrNames(file);
  // Sorting would put "user.bad" first, so this order shows that names come back as listed. The
  // invalid byte becomes the three-byte UTF-8 form of U+FFFD, so the returned name no longer has
  // the bytes of the stored one.
  EXPECT_EQ(names, (std::vector<std::string>{"user.first", "user.bad\xEF\xBF\xBD"}));
  // A path that does not exist gives an empty list and no exception.
  EXPECT_FALSE(FileMetadata::xattrNames(tree.at("missing")).size());
}

// exFAT and FAT keep no extended attributes: they read as absent and are never a failure.
TEST(FileMetadata, DrivesWithoutAttributes_CopyStripAndFlagStillSucceed) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat, MountKind::fat);
  Mounts mounts;
  Mount source = mounts.mountExt4("TEMPLATES", "b3621a9e-61d5-4e80-92e3-778899aabbcc", 16);
  TempTree tree;
  MarkedTemplate marked = makeMarkedTemplate(tree, source.path() / "Template");
  fs::remove(marked.root / "Editing" / "latest");  // FAT has no links
  // The drives are wrapped in functions so that each is mounted only when its turn in the loop
  // comes.
  const std::function<Mount()> drives[] = {[&] { return mounts.mountExfat(16, "SHUTTLE"); },
                                           [&] { return mounts.mountFat(16, "CARD"); }};
  for (const auto& makeDrive : drives) {
    Mount drive = makeDrive();
    SCOPED_TRACE(drive.path().string());
    const fs::path copy = drive.path() / "Copy";

    FileMetadata::copyItemPreservingMetadata(marked.root, copy);
    FileMetadata::stripProvenance(copy);
    // Returns normally although nothing can be stored, as the last check confirms; on an ext4 link
    // the same call throws.
    FileMetadata::setCustomIconFlag(copy);

    // The source is listed afresh because marked.items was recorded before the link was removed
    // and still names it.
    EXPECT_EQ(treeOf(copy), treeOf(marked.root));
    EXPECT_EQ(tree.readFile(copy / "Editing" / "Template.prproj"), "editor project");
    EXPECT_EQ(FileMetadata::xattrNames(copy), std::vector<std::string>{});
    EXPECT_FALSE(FileMetadata::xattr(FileMetadata::kFinderInfo, copy));
  }
}

}  // namespace
}  // namespace ardentwick
