/*
 * Checks two things: making a project folder from a template folder, and unpacking the built-in
 * template from a zip archive into the support folder. Each test builds its input on disk first,
 * with archives written through libarchive or, where the headers must state particular values,
 * byte by byte. It then calls createProject or installDefault and compares folder listings, file
 * contents, the marker file and the thrown error with what is expected. Failure tests also list
 * the parent folder, so a staging or unpacking folder left behind shows up. Tests that swap the
 * log sink or the reader pool in their own process put the previous one back before the checks
 * that follow.
 */
#include "engine/project/project_template.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/copy/xxh64.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/reader_file.h"
#include "engine/project/file_metadata.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "tests/support/bounded_run.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/hostile_documents.h"
#include "tests/support/hostile_files.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::Mounts;
using testing::namesIn;
using testing::TempTree;
using testing::treeOf;

// Hands the caught error back as a value, so a test can compare its kind and path with ==. An
// exception of another type is not caught here and fails the test through the framework.
template <typename Call>
TemplateError templateErrorOf(Call call) {
  try {
    call();
  } catch (const TemplateError& error) {
    return error;
  }
  // ASSERT macros need a void function, so a call that throws nothing is recorded as a failure
  // here and the placeholder below gives the caller something to compare.
  ADD_FAILURE() << "no TemplateError";
  return TemplateError::templateMissing("none");
}

// --- Zip archives written by the test --------------------------------------------------------

struct ZipEntry {
  // The kind decides how writeZip reads `data`: it is written as content for a file, set as the
  // target for a link, and ignored for a folder.
  enum class Kind { file, folder, link };
  std::string name;
  Kind kind = Kind::file;
  std::string data;  // a file's bytes or a link's target
};

ZipEntry file(std::string name, std::string data) {
  return {std::move(name), ZipEntry::Kind::file, std::move(data)};
}
ZipEntry folder(std::string name) { return {std::move(name), ZipEntry::Kind::folder, {}}; }
ZipEntry link(std::string name, std::string target) {
  return {std::move(name), ZipEntry::Kind::link, std::move(target)};
}

// Writes the entries in the order given, with their names unchanged, and replaces an archive
// already at the path. The function is void because it uses ASSERT macros; a failed one leaves
// this helper, not the test that called it.
void writeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  // The deleter frees the writer on the early returns that the ASSERT macros below can take, as
  // well as at the end.
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 &archive_write_free);
  ASSERT_EQ(archive_write_set_format_zip(writer.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
  for (const ZipEntry& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    // One fixed time for every entry keeps the moment of the test run out of the archive, so its
    // bytes depend on the names and data alone.
    archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
    switch (item.kind) {
      case ZipEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size has to be set before the header is written; libarchive accepts no more data for
        // the entry than the size stated here.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case ZipEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        break;
      case ZipEntry::Kind::link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        archive_entry_set_symlink(entry.get(), item.data.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << item.name;
    // Folders and links are complete once their header is written, and so is a file of zero bytes.
    if (item.kind == ZipEntry::Kind::file && !item.data.empty()) {
      ASSERT_EQ(archive_write_data(writer.get(), item.data.data(), item.data.size()),
                static_cast<la_ssize_t>(item.data.size()));
    }
  }
  // Closing writes the zip's central directory. It is done explicitly because freeing the writer
  // would give no result to check.
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

// The entry names the archive really holds, as a reader sees them.
std::vector<std::string> entryNames(const fs::path& path) {
  // Failures to open are recorded with EXPECT, since a function that returns a value cannot use
  // ASSERT; the list then comes back empty.
  std::vector<std::string> names;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  archive_read_support_format_zip(reader.get());
  EXPECT_EQ(archive_read_open_filename(reader.get(), path.c_str(), 10240), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // The loop ends on anything but ARCHIVE_OK, so a damaged archive gives the names read up to the
  // damage rather than an error.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    // The entry belongs to the reader and is reused by the next header call, so the name is copied
    // into the list now.
    names.emplace_back(archive_entry_pathname(entry));
  }
  return names;
}

// A zip archive written byte by byte, so that its headers say what the test wants them to:
// every entry is deflated, and a file's data is `size` zeros built by repetition (a gigabyte
// costs a megabyte of work). `claimedSize`, when given, is the size both headers state.
struct RawZipEntry {
  // Must not be empty: writeRawZip looks at the last character to tell a folder from a file.
  std::string name;  // a folder's ends in "/"
  // The real number of zeros after inflating. It has to stay below 4 GiB, as the headers written
  // here have 32-bit size fields.
  std::uint64_t size = 0;
  // Changes the stated uncompressed size and nothing else; the compressed size and the checksum
  // still describe the real data.
  std::optional<std::uint32_t> claimedSize = std::nullopt;
};

// Appends the lowest byte first and drops whatever does not fit in `bytes`. For example,
// 0x04034b50 in 4 bytes becomes 50 4b 03 04, which starts with the letters PK.
void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void writeRawZip(const fs::path& path, const std::vector<RawZipEntry>& entries) {
  // `zip` collects each local header with its data, while `directory` collects the matching
  // central records. The directory has to follow all the data, so the two are joined after the
  // loop.
  std::string zip;
  std::string directory;
  for (const RawZipEntry& entry : entries) {
    // Sizes and offsets go into 32-bit fields without the zip64 extension, so a larger entry would
    // have its size cut.
    ASSERT_LT(entry.size, std::uint64_t{1} << 32);
    // The gzip stream's deflate data and its checksum, without its header and trailer.
    const std::string gzip =
        entry.size < (std::uint64_t{64} << 20)
            ? testing::hostile::gzipped(std::string(entry.size, '\0'))
            : testing::hostile::repeatedGzip({}, std::string_view("\0", 1), entry.size, {});
    // Removes a 10-byte header and an 8-byte trailer, 18 bytes in all: a 30-byte stream leaves the
    // 12 bytes from offset 10. This holds only while the gzip header carries no optional fields
    // such as a file name.
    const std::string deflated = gzip.substr(10, gzip.size() - 18);
    std::uint32_t crc = 0;
    // The trailer begins with the checksum, lowest byte first, so the bytes are read from the
    // fourth back to the first. Bytes 78 56 34 12 give 0x12345678.
    for (int i = 3; i >= 0; --i) {
      crc = (crc << 8) | static_cast<unsigned char>(gzip[gzip.size() - 8 + static_cast<size_t>(i)]);
    }
    const bool folder = entry.name.back() == '/';
    // With a size of 2,100,000,000 and a claim of 1024, both headers state 1024 while the data
    // still inflates to the full size.
    const std::uint32_t stated = entry.claimedSize.value_or(static_cast<std::uint32_t>(entry.size));
    // Taken before the local header is appended, because the central record must point to where
    // that header starts.
    const std::uint64_t offset = zip.size();
    // The local header and the central record share this run of fields in the same order, so one
    // lambda writes both and they cannot disagree. What differs is written around it: signatures,
    // the maker version, attributes and the offset.
    auto common = [&](std::string& out) {
      putLittleEndian(out, 20, 2);                           // version needed
      putLittleEndian(out, 0, 2);                            // flags
      putLittleEndian(out, 8, 2);                            // deflated
      putLittleEndian(out, 0, 2);                            // time
      // The date packs the years since 1980, the month and the day: 44 is 2024 - 1980, shifted
      // past 4 bits of month and 5 bits of day.
      putLittleEndian(out, (44u << 9) | (1u << 5) | 1u, 2);  // 2024-01-01
      putLittleEndian(out, crc, 4);
      putLittleEndian(out, deflated.size(), 4);
      putLittleEndian(out, stated, 4);
      putLittleEndian(out, entry.name.size(), 2);
      putLittleEndian(out, 0, 2);  // no extra field
    };
    putLittleEndian(zip, 0x04034b50, 4);
    common(zip);
    zip += entry.name;
    zip += deflated;
    putLittleEndian(directory, 0x02014b50, 4);
    putLittleEndian(directory, 0x031e, 2);  // made on Unix
    common(directory);
    putLittleEndian(directory, 0, 2);  // no comment
    putLittleEndian(directory, 0, 2);  // disk
    putLittleEndian(directory, 0, 2);  // internal attributes
    // The upper 16 bits of the external attributes hold the Unix mode, which readers honour
    // because the record says it was made on Unix. 040755 marks a folder and 0100644 a regular
    // file.
    putLittleEndian(directory, std::uint64_t{folder ? 040755u : 0100644u} << 16, 4);
    putLittleEndian(directory, offset, 4);
    directory += entry.name;
  }
  // Has to be read before the directory is appended, as the end record states where the directory
  // begins.
  const std::uint64_t directoryOffset = zip.size();
  zip += directory;
  putLittleEndian(zip, 0x06054b50, 4);
  putLittleEndian(zip, 0, 4);  // disks
  // The count is written twice, for this disk and for the whole archive. Both fields have 16 bits,
  // so more than 65,535 entries would be stated wrongly; tests that need more use another writer.
  putLittleEndian(zip, entries.size(), 2);
  putLittleEndian(zip, entries.size(), 2);
  putLittleEndian(zip, directory.size(), 4);
  putLittleEndian(zip, directoryOffset, 4);
  putLittleEndian(zip, 0, 2);  // no comment
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
  ASSERT_TRUE(out.good()) << path;
}

// One empty folder entry that the archive's directory lists `records` times, while its end
// record states a single entry.
void writeLongDirectoryZip(const fs::path& path, std::uint64_t records) {
  // The local header and each directory record state this name's length, 13 bytes, so changing the
  // name changes the sizes of both.
  const std::string name = "QOVA Project/";
  std::string zip;
  putLittleEndian(zip, 0x04034b50, 4);
  putLittleEndian(zip, 20, 2);
  // The 20 bytes are four 2-byte fields followed by three 4-byte ones, and zero is right for a
  // stored folder entry without data.
  zip.append(20, '\0');  // flags, stored, time, date, checksum, sizes
  putLittleEndian(zip, name.size(), 2);
  putLittleEndian(zip, 0, 2);
  zip += name;
  std::string record;
  putLittleEndian(record, 0x02014b50, 4);
  putLittleEndian(record, 0x031e, 2);
  putLittleEndian(record, 20, 2);
  record.append(20, '\0');  // flags, stored, time, date, checksum, sizes
  putLittleEndian(record, name.size(), 2);
  record.append(8, '\0');  // extra, comment, disk, internal attributes
  putLittleEndian(record, std::uint64_t{040755} << 16, 4);
  // The single local header is at the start of the file, so every copy of the record points to the
  // same entry at offset 0.
  putLittleEndian(record, 0, 4);  // the local header's offset
  record += name;
  const std::uint64_t directoryOffset = zip.size();
  // A record is 46 fixed bytes plus the 13-byte name, so 1,000,000 records make a directory of
  // 59,000,000 bytes.
  for (std::uint64_t i = 0; i < records; ++i) zip += record;
  const std::uint64_t directorySize = zip.size() - directoryOffset;
  putLittleEndian(zip, 0x06054b50, 4);
  putLittleEndian(zip, 0, 4);
  // Both counts say one entry, yet the directory size below is the real one. A reader that walks
  // the directory by its size meets all the records, so a limit based on the stated count would
  // not notice them.
  putLittleEndian(zip, 1, 2);
  putLittleEndian(zip, 1, 2);
  putLittleEndian(zip, directorySize, 4);
  putLittleEndian(zip, directoryOffset, 4);
  putLittleEndian(zip, 0, 2);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
  ASSERT_TRUE(out.good()) << path;
}

// `version` is the content of the one file, so it changes the archive's hash and lets a test tell
// which archive was installed. Some parents, such as 01_Footage, have no entry of their own, so
// unpacking has to create them.
std::vector<ZipEntry> templateEntries(const std::string& version) {
  return {folder("QOVA Project/"), folder("QOVA Project/00_Docs/"),
          folder("QOVA Project/01_Footage/01_Captured/"),
          file("QOVA Project/04_Project Files/01_Premiere/Template.prproj", version)};
}

// Relative to the template folder; the tests join it to the installed root to read back the
// version string.
const fs::path kPremiere = fs::path("04_Project Files") / "01_Premiere" / "Template.prproj";

// --- Creating project folders ----------------------------------------------------------------

TEST(ProjectTemplate, FullLayout_CopiesTheTemplateAndNamesItsEditorFiles) {
  // The template mixes all four renamed extensions, an upper-case one, a nested one and files that
  // must keep their name, so a single listing covers the renaming rules.
  TempTree tree;
  const fs::path templateRoot = tree.makeFolder("Template");
  tree.writeFile(templateRoot / "Editing" / "Template.prproj", "premiere");
  tree.writeFile(templateRoot / "Editing" / "Motion" / "Titles.AEP", "after effects");
  tree.writeFile(templateRoot / "Audio" / "Mix.sesx", "audition");
  tree.writeFile(templateRoot / "Grade" / "Grade.drp", "resolve");
  tree.writeFile(templateRoot / "Docs" / "Call Sheet.pdf", "pdf");
  tree.writeFile(templateRoot / "Docs" / ".DS_Store", "store");
  tree.writeFile(templateRoot / ".prproj", "no extension, only a hidden name");
  const fs::path parent = tree.makeFolder("Drive");

  const fs::path project =
      ProjectTemplate{templateRoot}.createProject("2024-05-01_Shoot", parent, TemplateLayout::full);

  EXPECT_EQ(project, parent / "2024-05-01_Shoot");
  // .AEP is matched regardless of case and keeps its spelling, .prproj has no extension to match
  // and keeps its name, and .DS_Store is not copied.
  EXPECT_EQ(treeOf(project),
            (std::vector<std::string>{
                ".prproj", "Audio", "Audio/2024-05-01_Shoot.sesx", "Docs", "Docs/Call Sheet.pdf",
                "Editing", "Editing/2024-05-01_Shoot.prproj", "Editing/Motion",
                "Editing/Motion/2024-05-01_Shoot.AEP", "Grade", "Grade/2024-05-01_Shoot.drp"}));
  EXPECT_EQ(tree.readFile(project / "Editing" / "2024-05-01_Shoot.prproj"), "premiere");
  // The project is alone in its parent, so no staging folder outlived the creation.
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{"2024-05-01_Shoot"});
  // The template itself is untouched.
  EXPECT_TRUE(fs::exists(templateRoot / "Editing" / "Template.prproj"));
  EXPECT_TRUE(fs::exists(templateRoot / "Docs" / ".DS_Store"));
}

TEST(ProjectTemplate, CapturedOnlyLayout_IsTheBareSkeletonWithoutLookingAtTheTemplate) {
  TempTree tree;
  // The template path given below does not exist. The full layout reports templateMissing for such
  // a path, so success here shows that this layout does not consult it.
  const fs::path parent = tree.makeFolder("Backup");

  const fs::path project = ProjectTemplate{tree.at("no template here")}.createProject(
      "Shoot", parent, TemplateLayout::capturedOnly);

  EXPECT_EQ(project, parent / "Shoot");
  EXPECT_EQ(treeOf(project),
            (std::vector<std::string>{"00_Docs", "01_Footage", "01_Footage/01_Captured", "02_Audio",
                                      "02_Audio/01_Captured", "03_GFX", "03_GFX/02_Photos"}));
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{"Shoot"});
}

TEST(ProjectTemplate, Create_TakesTheSanitizedNameAndRefusesAnEmptyOne) {
  TempTree tree;
  const fs::path parent = tree.makeFolder("Drive");
  const ProjectTemplate projectTemplate{tree.makeFolder("Template")};

  // Leading spaces and dots and the trailing space are dropped, and the slash and the colon each
  // become an underscore. The inner space stays, which gives "Day_Night_ Shoot".
  EXPECT_EQ(projectTemplate.createProject("  ..Day/Night: Shoot ", parent, TemplateLayout::full),
            parent / "Day_Night_ Shoot");
  // Nothing is left of this name once spaces and dots are trimmed. The listing below shows that
  // the refusal comes without a folder being made.
  EXPECT_THROW(projectTemplate.createProject(" . ", parent, TemplateLayout::full), LayoutError);
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{"Day_Night_ Shoot"});
}

TEST(ProjectTemplate, Create_RefusesATakenNameAndAMissingTemplateBeforeMakingAnything) {
  TempTree tree;
  const fs::path parent = tree.makeFolder("Drive");
  tree.writeFile(parent / "Shoot" / "mine.txt", "someone's work");
  // A check that follows links would find nothing at this name and take it as free, so the link
  // itself has to count as taken.
  tree.makeSymlink(parent / "Dangling", "nowhere");
  const ProjectTemplate present{tree.makeFolder("Template")};
  const ProjectTemplate missing{tree.at("Missing Template")};

  struct Case {
    const char* name;
    std::function<void()> create;
    TemplateError expected;
  };
  // The callables capture by reference and run inside the loop below, while the templates and the
  // parent folder are still alive.
  const Case cases[] = {
      {"folder taken", [&] { present.createProject("Shoot", parent, TemplateLayout::full); },
       TemplateError::alreadyExists(parent / "Shoot")},
      {"taken for the skeleton too",
       [&] { present.createProject("Shoot", parent, TemplateLayout::capturedOnly); },
       TemplateError::alreadyExists(parent / "Shoot")},
      {"dangling link", [&] { present.createProject("Dangling", parent, TemplateLayout::full); },
       TemplateError::alreadyExists(parent / "Dangling")},
      {"template missing", [&] { missing.createProject("New", parent, TemplateLayout::full); },
       TemplateError::templateMissing(tree.at("Missing Template"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(templateErrorOf(c.create), c.expected);
    // Checked after every case, so a staging folder or a half-made project is reported under the
    // case that left it.
    EXPECT_EQ(namesIn(parent), (std::vector<std::string>{"Dangling", "Shoot"}));
  }
  EXPECT_EQ(treeOf(parent / "Shoot"), std::vector<std::string>{"mine.txt"});
}

// A template folder reached through a link (the user's, or the installed one) is copied from
// what the link points to: a copy of the link would make every new project the template
// itself, each overwriting the one before.
TEST(ProjectTemplate, TemplateRootThatIsALink_GivesRealProjectsAndLeavesTheTemplateAsItWas) {
  TempTree tree;
  const fs::path real = tree.makeFolder("Templates/Real");
  tree.writeFile(real / "Editing" / "Template.prproj", "premiere");
  tree.writeFile(real / "00_Docs" / "notes.txt", "notes");
  const fs::path linked = tree.makeSymlink("Chosen Template", real);
  // Lists each item of the real template, with "=" and the content added for regular files.
  // Comparing two snapshots therefore finds edited files as well as added, removed or renamed
  // ones.
  auto snapshot = [&] {
    std::vector<std::string> items;
    for (const std::string& item : treeOf(real)) {
      fs::path path = real / item;
      items.push_back(item + (fs::is_regular_file(path) ? "=" + tree.readFile(path) : ""));
    }
    return items;
  };
  const std::vector<std::string> before = snapshot();
  const fs::path parent = tree.makeFolder("Drive");

  const fs::path first =
      ProjectTemplate{linked}.createProject("Shoot", parent, TemplateLayout::full);
  // Saves into the new project as the application would. If the project were a link to the
  // template, this write would land in the template and the last snapshot would differ.
  ProjectStore::save(ProjectStore::adopt(first), {first});
  const fs::path second =
      ProjectTemplate{linked}.createProject("Reshoot", parent, TemplateLayout::full);
  ProjectStore::save(ProjectStore::adopt(second), {second});

  for (const fs::path& project : {first, second}) {
    SCOPED_TRACE(project.filename().string());
    EXPECT_FALSE(fs::is_symlink(project));
    EXPECT_TRUE(fs::is_directory(project));
    EXPECT_EQ(tree.readFile(project / "Editing" / (project.filename().string() + ".prproj")),
              "premiere");
  }
  EXPECT_EQ(ProjectStore::load({first})->name, "Shoot");
  EXPECT_EQ(ProjectStore::load({second})->name, "Reshoot");
  EXPECT_EQ(snapshot(), before);

  // A link whose target is gone counts as a missing template, and the error names the link that
  // was chosen, not the place it points to.
  const fs::path dangling = tree.makeSymlink("Gone Template", tree.at("Templates/Gone"));
  EXPECT_EQ(templateErrorOf([&] {
              ProjectTemplate{dangling}.createProject("Third", parent, TemplateLayout::full);
            }),
            TemplateError::templateMissing(dangling));
  EXPECT_EQ(namesIn(parent), (std::vector<std::string>{"Reshoot", "Shoot"}));
}

TEST(ProjectTemplate, TwoEditorFilesOfOneKindInAFolder_FailTheCreationAndLeaveNothing) {
  TempTree tree;
  const fs::path templateRoot = tree.makeFolder("Template");
  // Both files have the same extension in the same folder, so both would become Shoot.aep. The
  // second rename must fail rather than replace the first file.
  tree.writeFile(templateRoot / "Motion" / "Intro.aep", "one");
  tree.writeFile(templateRoot / "Motion" / "Outro.aep", "two");
  const fs::path parent = tree.makeFolder("Drive");

  try {
    ProjectTemplate{templateRoot}.createProject("Shoot", parent, TemplateLayout::full);
    ADD_FAILURE() << "created";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), EEXIST);
  }
  // The copy was already under way when the rename failed, so an empty parent shows that it was
  // removed again.
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{});
}

// A pipe or a socket in the template holds nothing a project needs: it is left out, with an
// editor project file named like one, and the project is made of everything else.
TEST(ProjectTemplate, PipesAndSocketsInTheTemplate_AreLeftOutOfTheProject) {
  TempTree tree;
  const fs::path templateRoot = tree.makeFolder("Template");
  tree.writeFile(templateRoot / "00_Docs" / "readme.txt", "read me");
  tree.makeFifo(templateRoot / "00_Docs" / "pipe");
  // The name has an editor extension, so this pipe also checks that the renaming step does not
  // expect a file that was left out of the copy.
  tree.makeFifo(templateRoot / "Editing.prproj");
  tree.makeFolder(templateRoot / "04_Project Files");
  const fs::path socketPath = templateRoot / "04_Project Files" / "socket";
  const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array. The strict comparison keeps room for the terminating zero,
  // which is there already because the struct was zero-initialised.
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::copy_n(socketPath.c_str(), socketPath.string().size(), address.sun_path);
  // Binding creates the socket's file in the template. Closing the descriptor does not remove that
  // file, so it is still there when the project is made.
  ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(socketFd);
  const fs::path parent = tree.makeFolder("Drive");

  const fs::path project =
      ProjectTemplate{templateRoot}.createProject("Shoot", parent, TemplateLayout::full);

  EXPECT_EQ(treeOf(project),
            (std::vector<std::string>{"00_Docs", "00_Docs/readme.txt", "04_Project Files"}));
  EXPECT_EQ(tree.readFile(project / "00_Docs" / "readme.txt"), "read me");
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{"Shoot"});
}

TEST(ProjectTemplate, EditorFileAlreadyNamedAfterTheProject_StaysAsItIs) {
  TempTree tree;
  const fs::path templateRoot = tree.makeFolder("Template");
  // The new name equals the present one. This must not be taken for a collision, although the
  // rename refuses to replace an existing file.
  tree.writeFile(templateRoot / "Shoot.prproj", "premiere");
  const fs::path parent = tree.makeFolder("Drive");

  const fs::path project =
      ProjectTemplate{templateRoot}.createProject("Shoot", parent, TemplateLayout::full);

  EXPECT_EQ(treeOf(project), std::vector<std::string>{"Shoot.prproj"});
}

TEST(ProjectTemplate, LeftoverStagingFolder_IsClearedAndTheCreationSucceeds) {
  TempTree tree;
  const fs::path templateRoot = tree.makeFolder("Template");
  tree.writeFile(templateRoot / "00_Docs" / "readme.txt", "read me");
  const fs::path parent = tree.makeFolder("Drive");
  // Creation builds under a hidden name made of a dot, the project name and ".creating". The
  // leftover is a filled folder for one project and a plain file for the other, and both must give
  // way.
  tree.writeFile(parent / ".Shoot.creating" / "half copied.mov", "partial");
  tree.writeFile(parent / ".Backup.creating", "a file in the way");

  const fs::path shoot =
      ProjectTemplate{templateRoot}.createProject("Shoot", parent, TemplateLayout::full);
  const fs::path backup =
      ProjectTemplate{templateRoot}.createProject("Backup", parent, TemplateLayout::capturedOnly);

  // The half-copied file is absent, so the old staging folder was emptied and not built upon.
  EXPECT_EQ(treeOf(shoot), (std::vector<std::string>{"00_Docs", "00_Docs/readme.txt"}));
  EXPECT_TRUE(fs::is_directory(backup / "03_GFX" / "02_Photos"));
  EXPECT_EQ(namesIn(parent), (std::vector<std::string>{"Backup", "Shoot"}));
}

TEST(ProjectTemplate, OnAnExt4Drive_MarksAreStrippedAndTheCustomIconIsFlagged) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("PROJECTS", "c4732b0f-72e6-4f91-a3f4-8899aabbccdd", 16);
  TempTree tree;
  const fs::path withIcon = tree.makeFolder(drive.path() / "With Icon");
  // macOS keeps a folder's custom icon in a file of this name, which ends in a carriage return.
  // Its presence in the template root is what separates the two cases.
  tree.writeFile(withIcon / "Icon\r", "icon");
  const fs::path withoutIcon = tree.makeFolder(drive.path() / "Without Icon");
  for (const fs::path& root : {withIcon, withoutIcon}) {
    const fs::path docs = tree.makeFolder(root / "00_Docs");
    // The root and a subfolder both get the marks, so handling only the top folder would fail the
    // checks at the end.
    for (const fs::path& item : {root, docs}) {
      // The value is passed with its length and no terminating zero. The flags value 0 creates the
      // attribute or replaces it.
      ASSERT_EQ(::lsetxattr(item.c_str(), FileMetadata::kQuarantine.data(), "q", 1, 0), 0);
      ASSERT_EQ(::lsetxattr(item.c_str(), "user.xdg.tags", "Red", 3, 0), 0);
    }
  }
  const fs::path parent = tree.makeFolder(drive.path() / "Projects");

  const fs::path flagged =
      ProjectTemplate{withIcon}.createProject("Flagged", parent, TemplateLayout::full);
  const fs::path plain =
      ProjectTemplate{withoutIcon}.createProject("Plain", parent, TemplateLayout::full);

  std::optional<std::string> info = FileMetadata::xattr(FileMetadata::kFinderInfo, flagged);
  // An ASSERT, as the next lines dereference the optional and index into its bytes.
  ASSERT_TRUE(info);
  ASSERT_EQ(info->size(), 32u);
  // Finder flags are stored high byte first from offset 8, so the custom icon flag 0x0400 appears
  // as 0x04 in this byte.
  EXPECT_EQ(static_cast<unsigned char>((*info)[8]), 0x04);
  EXPECT_FALSE(FileMetadata::xattr(FileMetadata::kFinderInfo, plain));
  for (const fs::path& item : {flagged, flagged / "00_Docs", plain, plain / "00_Docs"}) {
    SCOPED_TRACE(item.string());
    // The quarantine mark must be gone from the root and the subfolder, while the user's own tag
    // must survive the same copy.
    EXPECT_FALSE(FileMetadata::xattr(FileMetadata::kQuarantine, item));
    EXPECT_EQ(FileMetadata::xattr("user.xdg.tags", item), "Red");
  }
}

// Crews' drives are often exFAT: no attributes, no hard links, no exclusive rename through
// FUSE. The project is still built and moved into place without replacing anything. (FAT is
// left out: the FUSE driver these tests mount it with empties a folder it renames.)
TEST(ProjectTemplate, OnAnExfatDrive_ProjectsAreCreatedWithoutReplacingAnything) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::exfat);
  Mounts mounts;
  Mount drive = mounts.mountExfat(16, "SHUTTLE");
  TempTree tree;
  const fs::path templateRoot = tree.makeFolder("Template");
  tree.writeFile(templateRoot / "Editing" / "Template.prproj", "premiere");
  tree.makeFolder(templateRoot / "01_Footage" / "01_Captured");

  // The template is in the temporary tree and the project on the mounted drive, so the files have
  // to be copied across file systems.
  const fs::path project =
      ProjectTemplate{templateRoot}.createProject("Shoot", drive.path(), TemplateLayout::full);

  EXPECT_EQ(treeOf(project), (std::vector<std::string>{"01_Footage", "01_Footage/01_Captured",
                                                       "Editing", "Editing/Shoot.prproj"}));
  EXPECT_EQ(tree.readFile(project / "Editing" / "Shoot.prproj"), "premiere");
  // The skeleton layout is used for the second attempt, so the name check is seen to hold on this
  // drive whichever layout is asked for.
  EXPECT_EQ(templateErrorOf([&] {
              ProjectTemplate{templateRoot}.createProject("Shoot", drive.path(),
                                                          TemplateLayout::capturedOnly);
            }),
            TemplateError::alreadyExists(project));

  // A second editor file of the same kind: the rename refuses to replace the first.
  tree.writeFile(templateRoot / "Editing" / "Other.prproj", "second one");
  EXPECT_THROW(
      ProjectTemplate{templateRoot}.createProject("Take2", drive.path(), TemplateLayout::full),
      PosixError);
  // Neither Take2 nor its staging folder remains, and the first project is untouched by the failed
  // one.
  EXPECT_EQ(namesIn(drive.path()), std::vector<std::string>{"Shoot"});
  EXPECT_EQ(tree.readFile(project / "Editing" / "Shoot.prproj"), "premiere");
}

// --- The chosen template folder --------------------------------------------------------------

TEST(ProjectTemplate, Problem_TellsMissingFromNotAFolder) {
  TempTree tree;
  const fs::path folder = tree.makeFolder("Folder");
  const fs::path file = tree.writeFile("File", "x");
  struct Case {
    fs::path path;
    std::optional<TemplateFolderProblem> expected;
  };
  // nullopt means the folder can be used. A link is judged by what it points to, so a link to a
  // folder is fine, one to a file is notAFolder and one to nothing is missing.
  const Case cases[] = {
      {folder, std::nullopt},
      {tree.makeSymlink("Link to folder", folder), std::nullopt},
      {tree.at("Missing"), TemplateFolderProblem::missing},
      {tree.makeSymlink("Dangling", "nowhere"), TemplateFolderProblem::missing},
      {file, TemplateFolderProblem::notAFolder},
      {tree.makeSymlink("Link to file", file), TemplateFolderProblem::notAFolder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectTemplate::problem(c.path), c.expected) << c.path;
  }
}

TEST(ProjectTemplate, Texts_OfProblemsAndErrors) {
  EXPECT_EQ(TemplateFolderProblems::message(TemplateFolderProblem::missing, "My Template"),
            "\u201CMy Template\u201D can't be found. New projects use the built-in QOVA template.");
  EXPECT_EQ(TemplateFolderProblems::message(TemplateFolderProblem::notAFolder, "notes.txt"),
            "\u201Cnotes.txt\u201D isn't a folder. New projects use the built-in QOVA template.");
  // The text uses the last component of the path, Shoot, whereas the templateMissing text below
  // names no path at all.
  EXPECT_STREQ(TemplateError::alreadyExists("/media/D/Shoot").what(),
               "A project called Shoot already exists here.");
  EXPECT_STREQ(TemplateError::templateMissing("/any/where").what(),
               "The QOVA project template couldn't be found.");
  // Equality takes in both the kind and the path. The other tests rely on this when they compare a
  // caught error with an expected one.
  EXPECT_NE(TemplateError::alreadyExists("/a"), TemplateError::templateMissing("/a"));
  EXPECT_NE(TemplateError::alreadyExists("/a"), TemplateError::alreadyExists("/b"));
  // Extensions are held in lower case without the dot, so a file's extension has to be brought to
  // that form before it is looked up.
  EXPECT_EQ(ProjectTemplate::renamedExtensions(),
            (std::set<std::string>{"aep", "drp", "prproj", "sesx"}));
}

// --- Installing the built-in template --------------------------------------------------------

class InstallDefault : public ::testing::Test {
 protected:
  fs::path archive() const { return m_tree.at("QOVATemplate.zip"); }
  // The fixture creates neither this folder nor its parent, so a test that finds them knows that
  // the installation or the test itself made them.
  fs::path support() const { return m_tree.at("support/QOVA Offload"); }
  fs::path templateDir() const { return support() / "Template"; }
  fs::path target() const { return templateDir() / "QOVA Project"; }
  // Holds the hash of the archive the installed template came from; installDefault compares it
  // with the present archive to decide whether to unpack.
  fs::path marker() const { return templateDir() / ".bundled-template"; }
  // Hashes the file anew on each call, so after a test rewrites the archive this gives the hash of
  // the new content.
  std::string archiveHash() const { return XXH64::hex(XXH64::hash(archive(), 4096)); }

  fs::path install() const { return ProjectTemplate::installDefault(support(), archive()); }

  TempTree m_tree;
};

TEST_F(InstallDefault, UnpacksOnceAndAgainWhenTheMarkerOrTheArchiveChanges) {
  writeZip(archive(), templateEntries("version 1"));

  EXPECT_EQ(install(), target());
  EXPECT_EQ(m_tree.readFile(target() / kPremiere), "version 1");
  EXPECT_TRUE(fs::is_directory(target() / "01_Footage" / "01_Captured"));
  EXPECT_EQ(m_tree.readFile(marker()), archiveHash());
  EXPECT_EQ(archiveHash().size(), 16u);
  // Exactly these two names remain, so the folder used for unpacking has been moved or removed.
  EXPECT_EQ(namesIn(templateDir()),
            (std::vector<std::string>{".bundled-template", "QOVA Project"}));

  // A change the user made stays while the archive does not change.
  m_tree.writeFile(target() / "00_Docs" / "my notes.txt", "keep me");
  // The marker matches the archive's hash, so this call returns the same path without unpacking
  // and the user's file survives.
  EXPECT_EQ(install(), target());
  EXPECT_TRUE(fs::exists(target() / "00_Docs" / "my notes.txt"));

  // Three ways to make the marker stale: an extra newline, no marker, and a changed archive. The
  // first shows that the comparison is exact. The last must stay last, since the check after the
  // loop expects version 2.
  const std::function<void()> outdate[] = {
      [&] { m_tree.writeFile(marker(), archiveHash() + "\n"); },
      [&] { fs::remove(marker()); },
      [&] { writeZip(archive(), templateEntries("version 2")); },
  };
  for (const auto& change : outdate) {
    // Put there anew in each round. Its absence afterwards shows that the installed folder was
    // replaced as a whole and not unpacked over.
    m_tree.writeFile(target() / "00_Docs" / "my notes.txt", "replaced");
    change();

    EXPECT_EQ(install(), target());

    EXPECT_FALSE(fs::exists(target() / "00_Docs" / "my notes.txt"));
    EXPECT_EQ(m_tree.readFile(marker()), archiveHash());
    EXPECT_EQ(namesIn(templateDir()),
              (std::vector<std::string>{".bundled-template", "QOVA Project"}));
  }
  EXPECT_EQ(m_tree.readFile(target() / kPremiere), "version 2");
}

// A FIFO under the marker's or the archive's name would block a plain open until a writer
// came: a FIFO marker reads as outdated and the template is installed again; a FIFO archive is
// a read error. Neither hangs.
TEST_F(InstallDefault, FifoMarkerOrArchive_AnswersAtOnce) {
  writeZip(archive(), templateEntries("version 1"));
  install();
  fs::remove(marker());
  m_tree.makeFifo(marker());
  m_tree.writeFile(target() / "00_Docs" / "my notes.txt", "replaced");
  const fs::path pipe = m_tree.makeFifo("pipe.zip");

  // Runs in a child process with a 20-second limit, so an open that blocks gives no exit code
  // instead of hanging the whole test run.
  std::optional<int> code = testing::runInChild(
      [&] {
        // The exit code tells what went wrong: 1 if the pipe was accepted as an archive, 2 if the
        // error had another code, 3 if the template was not installed again, and 0 if all went
        // well.
        try {
          ProjectTemplate::installDefault(support(), pipe);
          return 1;
        } catch (const PosixError& error) {
          if (error.code() != EINVAL) return 2;
        }
        // The FIFO marker reads as outdated: the template is installed again.
        install();
        return fs::exists(target() / "00_Docs" / "my notes.txt") ? 3 : 0;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "a FIFO hung the installation";
  EXPECT_EQ(*code, 0);
  // The child worked on the same folders on disk, so the parent can see that the pipe has been
  // replaced by a marker with the right hash.
  EXPECT_EQ(m_tree.readFile(marker()), archiveHash());
}

TEST_F(InstallDefault, WithoutAnArchive_KeepsAnInstalledTemplateOrFails) {
  EXPECT_EQ(templateErrorOf([&] { ProjectTemplate::installDefault(support(), std::nullopt); }),
            TemplateError::templateMissing(target()));
  // The failure has to come before any folder is made, otherwise an empty support folder would
  // remain.
  EXPECT_FALSE(fs::exists(support()));

  // No marker is written here: with no archive to compare against, an existing template folder is
  // enough and its content is left as it is.
  m_tree.writeFile(target() / "mine.txt", "user's");
  EXPECT_EQ(ProjectTemplate::installDefault(support(), std::nullopt), target());
  EXPECT_EQ(treeOf(target()), std::vector<std::string>{"mine.txt"});
}

TEST_F(InstallDefault, ArchiveWithoutTheTemplateFolder_LeavesTheInstalledOneInPlace) {
  writeZip(archive(), templateEntries("version 1"));
  install();
  const std::string oldMarker = m_tree.readFile(marker());
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // In each case the archive can be hashed and differs from the marker, so an unpacking is
  // attempted and then fails. The last case also holds a real folder behind the link, and the link
  // is still not accepted as the template.
  const Case cases[] = {
      {"other top folder", [&] { writeZip(archive(), {file("Other Project/readme.txt", "x")}); }},
      {"empty archive", [&] { writeZip(archive(), {}); }},
      {"not a zip", [&] { m_tree.writeFile(archive(), "PK but not really a zip archive"); }},
      {"template is a file", [&] { writeZip(archive(), {file("QOVA Project", "x")}); }},
      {"template is a link",
       [&] {
         writeZip(archive(), {folder("Other/"), link("QOVA Project", "Other")});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();

    EXPECT_EQ(templateErrorOf([&] { install(); }), TemplateError::templateMissing(target()));

    // The old template and its marker must both survive, so the new content has to prove usable
    // before anything is replaced. As the old marker does not match the new archive, the next call
    // tries again.
    EXPECT_EQ(m_tree.readFile(target() / kPremiere), "version 1");
    EXPECT_EQ(m_tree.readFile(marker()), oldMarker);
    EXPECT_EQ(namesIn(templateDir()),
              (std::vector<std::string>{".bundled-template", "QOVA Project"}));
  }
}

TEST_F(InstallDefault, HostileArchives_AreRefusedAndWriteNothingOutside) {
  const fs::path outside = m_tree.makeFolder("outside");
  std::vector<ZipEntry> base = templateEntries("hostile");
  // Extra entries go last, after the valid ones. An unpacker that checked each entry only on
  // reaching it would already have written the valid ones.
  auto with = [&](std::vector<ZipEntry> extra) {
    std::vector<ZipEntry> entries = base;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  // The chained link shows why targets cannot be judged by their text. Read as text,
  // 00_Docs/up/../../outside stays inside the template. On disk, `up` leads back to the template
  // folder, so the two following steps climb above it.
  const Case cases[] = {
      {"dot-dot entry", with({file("../x", "escaped")})},
      {"dot-dot inside a name", with({file("QOVA Project/../../../outside/x", "escaped")})},
      {"absolute entry", with({file((outside / "absolute").string(), "escaped")})},
      {"link pointing out", with({link("QOVA Project/out", "../../../outside")})},
      {"link to an absolute path", with({link("QOVA Project/out", outside.string())})},
      {"entry through a link",
       with({link("QOVA Project/in", "00_Docs"), file("QOVA Project/in/x", "through")})},
      {"link through a link", with({link("QOVA Project/00_Docs/up", ".."),
                                    link("QOVA Project/chain", "00_Docs/up/../../outside")})},
      {"empty component", with({file("QOVA Project//x", "odd")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive(), c.entries);
    // The archive really holds the hostile name (the writer does not clean it).
    EXPECT_EQ(entryNames(archive()).back(), c.entries.back().name);
    // Collects what is logged during this one installation, so the check for exactly one record is
    // not disturbed by the setup.
    auto sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<LogSink> previous = setLogSink(sink);

    EXPECT_EQ(templateErrorOf([&] { install(); }), TemplateError::templateMissing(target()));

    // Restored before the checks, because a failed ASSERT returns from the test and would leave
    // the test's sink in place for later ones.
    setLogSink(previous);
    std::vector<LogRecord> records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_NE(records[0].message.find("Refused the template archive"), std::string::npos)
        << records[0].message;
    // Nothing unpacked anywhere: not outside, not even the safe entries inside.
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{});
    // No support folder and no escaped `x` appear beside the archive, so the refusal came before
    // anything was kept.
    EXPECT_EQ(namesIn(m_tree.path()), (std::vector<std::string>{"QOVATemplate.zip", "outside"}));
  }
}

// The archive is there but the reader that unpacks it cannot run (not installed, or broken):
// that is said as such, never as a missing template, and nothing is left behind; once the
// reader runs again the same archive installs.
TEST_F(InstallDefault, WithoutTheReader_TheArchiveIsNotTakenForAMissingTemplate) {
  writeZip(archive(), templateEntries("version 1"));
  {
    Helper::Pool missing(m_tree.at("no-such-reader"));
    Helper::Pool* previous = ReaderFile::usePool(&missing);
    const TemplateError error = templateErrorOf([&] { install(); });
    // `missing` lives only until the end of this block, so the previous pool has to be back in
    // place before the block ends.
    ReaderFile::usePool(previous);
    EXPECT_EQ(error, TemplateError::readerMissing(target()));
    EXPECT_STREQ(error.what(),
                 "The QOVA project template couldn't be unpacked: the file reader is missing or "
                 "broken.");
  }
  // The support folder is absent as well, so the failed attempt removed the folders it had made.
  EXPECT_EQ(namesIn(m_tree.path()), std::vector<std::string>{"QOVATemplate.zip"});
  EXPECT_EQ(install(), target());
  EXPECT_EQ(m_tree.readFile(target() / kPremiere), "version 1");
}

// An archive refused on a first start leaves nothing behind: not the unpacking folder, nor the
// "Template" folder or the support folder made for it. Folders that were there stay, and so
// does what they hold; the next good archive installs.
TEST_F(InstallDefault, ARefusedArchive_LeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  const Case cases[] = {
      {"no template folder", {file("Other Project/readme.txt", "x")}},
      {"a hostile entry", {folder("QOVA Project/"), file("../x", "escaped")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive(), c.entries);
    EXPECT_EQ(templateErrorOf([&] { install(); }), TemplateError::templateMissing(target()));
    EXPECT_EQ(namesIn(m_tree.path()), std::vector<std::string>{"QOVATemplate.zip"});

    // The three attempts in this loop differ in what exists beforehand: nothing, then the support
    // folder, then also the Template folder. Each time, cleaning up must stop at the first folder
    // that was already there.
    m_tree.writeFile(support() / "other.txt", "the application's");
    EXPECT_EQ(templateErrorOf([&] { install(); }), TemplateError::templateMissing(target()));
    EXPECT_EQ(namesIn(support()), std::vector<std::string>{"other.txt"});

    m_tree.makeFolder(templateDir() / "mine");
    EXPECT_EQ(templateErrorOf([&] { install(); }), TemplateError::templateMissing(target()));
    EXPECT_EQ(namesIn(templateDir()), std::vector<std::string>{"mine"});
    // Removes the whole support tree, so the next case begins as a first start again.
    fs::remove_all(support().parent_path());
  }
  writeZip(archive(), templateEntries("version 1"));
  EXPECT_EQ(install(), target());
  EXPECT_EQ(m_tree.readFile(target() / kPremiere), "version 1");
}

// The built-in template is folders and a few small files. An archive that would unpack to
// more than any template holds (its data past 256 MiB in all, whatever its headers claim, or
// more than 10,000 entries) is refused at once, as an unsafe one is, and leaves nothing.
TEST_F(InstallDefault, ArchivesBeyondWhatATemplateHolds_AreRefusedAtOnce) {
  const std::vector<RawZipEntry> layout = {
      {"QOVA Project/"}, {"QOVA Project/00_Docs/"}, {"QOVA Project/01_Footage/"}};
  auto with = [&](std::vector<RawZipEntry> extra) {
    std::vector<RawZipEntry> entries = layout;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  // Below 2^32, so the true size still fits the 32-bit header fields and the first case states it
  // correctly.
  const std::uint64_t bomb = 2'100'000'000;
  // Two such files make 200 MiB and pass the 256 MiB bound, three make 300 MiB and do not. The
  // case therefore needs the sum over all files, not a limit on each.
  const std::uint64_t hundredMiB = std::uint64_t{100} << 20;
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // The cases part the two bounds and the ways to get round them: real data size, data beyond the
  // stated size, a sum over several files, real entry count, and a directory longer than its
  // stated count.
  const Case cases[] = {
      {"bomb.zip: 2.1 GB of zeros in 2 MB",
       [&] {
         writeRawZip(archive(), with({{"QOVA Project/00_Docs/zeros.bin", bomb}}));
       }},
      {"the same bomb whose headers claim 1 KB",
       [&] {
         writeRawZip(archive(), with({{"QOVA Project/00_Docs/zeros.bin", bomb, 1024}}));
       }},
      {"three files of 100 MiB",
       [&] {
         writeRawZip(archive(), with({{"QOVA Project/00_Docs/a.bin", hundredMiB},
                                      {"QOVA Project/00_Docs/b.bin", hundredMiB},
                                      {"QOVA Project/00_Docs/c.bin", hundredMiB}}));
       }},
      {"many.zip: 100,000 empty files",
       [&] {
         std::vector<ZipEntry> entries = templateEntries("many");
         for (int i = 0; i < 100'000; ++i) {
           entries.push_back(file("QOVA Project/01_Footage/" + std::to_string(i), ""));
         }
         writeZip(archive(), entries);
       }},
      {"a directory listing 1,000,000 entries whose end record states one",
       [&] { writeLongDirectoryZip(archive(), 1'000'000); }},
      {"the shared bomb.zip", [&] { testing::HostileFiles::inflatingZip(archive()); }},
      {"the shared many.zip", [&] { testing::HostileFiles::manyEntriesZip(archive()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good template is installed before each case, so the checks at the end can show that the
    // refused archive did not disturb it.
    writeZip(archive(), templateEntries("version 1"));
    install();
    const std::string oldMarker = m_tree.readFile(marker());
    const std::vector<std::string> installed = treeOf(target());
    c.write();

    // The result code tells the outcomes apart: 1 if the archive was installed, 2 for a different
    // template error, 3 if the log does not hold exactly one refusal record, and 0 for the
    // expected refusal.
    const testing::BoundedRun run = testing::runBounded([&] {
      auto sink = std::make_shared<MemoryLogSink>();
      setLogSink(sink);
      try {
        install();
        return 1;
      } catch (const TemplateError& error) {
        if (!(error == TemplateError::templateMissing(target()))) return 2;
      }
      std::vector<LogRecord> records = sink->records();
      if (records.size() != 1 ||
          records[0].message.find("Refused the template archive") == std::string::npos) {
        return 3;
      }
      return 0;
    });

    // Stores the measured run in the test report under the case's name, also when the case passes.
    RecordProperty(c.name, run.describe());
    EXPECT_TRUE(run.within()) << run.describe();
    EXPECT_EQ(treeOf(target()), installed);
    EXPECT_EQ(m_tree.readFile(marker()), oldMarker);
    EXPECT_EQ(namesIn(templateDir()),
              (std::vector<std::string>{".bundled-template", "QOVA Project"}));
  }
}

// Below those bounds a template with large files and thousands of entries installs whole.
TEST_F(InstallDefault, LargeTemplatesWithinTheBounds_Install) {
  std::vector<RawZipEntry> entries = {{"QOVA Project/"}, {"QOVA Project/00_Docs/"}};
  // With two folders, 4000 small files and the large one, the archive has 4003 entries. Its data
  // is 40,000 bytes plus 24 MiB, so both bounds are kept with room to spare.
  for (int i = 0; i < 4000; ++i) {
    entries.push_back({"QOVA Project/00_Docs/" + std::to_string(i) + ".txt", 10});
  }
  entries.push_back({"QOVA Project/00_Docs/slate.mov", std::uint64_t{24} << 20});
  writeRawZip(archive(), entries);

  EXPECT_EQ(install(), target());

  // The 4000 text files and slate.mov make 4001 names, so a single dropped entry fails the check.
  EXPECT_EQ(namesIn(target() / "00_Docs").size(), 4001u);
  EXPECT_EQ(fs::file_size(target() / "00_Docs" / "slate.mov"), std::uint64_t{24} << 20);
  EXPECT_EQ(m_tree.readFile(target() / "00_Docs" / "3999.txt"), std::string(10, '\0'));
}

TEST_F(InstallDefault, SideFilesOfAnotherSystem_AreSkippedAndSafeLinksKept) {
  std::vector<ZipEntry> entries = templateEntries("with extras");
  // macOS archivers keep resource forks under __MACOSX and in files starting with "._". The first
  // entry lies outside the template folder, and it has to be skipped without the archive being
  // refused for it.
  entries.push_back(file("__MACOSX/QOVA Project/._00_Docs", "resource fork"));
  entries.push_back(file("QOVA Project/00_Docs/._readme.txt", "resource fork"));
  entries.push_back(file("QOVA Project/00_Docs/readme.txt", "read me"));
  entries.push_back(link("QOVA Project/Premiere", "04_Project Files/01_Premiere"));
  // The target climbs out of 00_Docs but stays inside the template, so ".." in a link is not in
  // itself a reason to refuse the archive.
  entries.push_back(link("QOVA Project/00_Docs/up", "../01_Footage"));
  writeZip(archive(), entries);

  install();

  EXPECT_EQ(namesIn(target() / "00_Docs"), (std::vector<std::string>{"readme.txt", "up"}));
  // The link stays a link with its relative target unchanged. The next check reads a file through
  // it, so it also resolves in the installed place.
  EXPECT_EQ(fs::read_symlink(target() / "Premiere"), "04_Project Files/01_Premiere");
  EXPECT_EQ(m_tree.readFile(target() / "Premiere" / "Template.prproj"), "with extras");
  EXPECT_EQ(namesIn(m_tree.path()), (std::vector<std::string>{"QOVATemplate.zip", "support"}));
}

TEST(ProjectTemplateResources, InstallDefault_FindsTheArchiveThroughTheResourceLookup) {
  testing::TestEnvironment environment;
  writeZip(environment.resources() / "QOVATemplate.zip", templateEntries("bundled"));

  // No archive is passed here, unlike in the tests above, so installDefault has to find
  // QOVATemplate.zip in the resources folder by itself.
  const fs::path installed = ProjectTemplate::installDefault(ProjectTemplate::supportFolder());

  EXPECT_EQ(installed, environment.dataHome() / "QOVA Offload" / "Template" / "QOVA Project");
  EXPECT_EQ(files::readFile(installed / kPremiere), "bundled");
}

TEST(ProjectTemplateResources, InstallDefault_TheBuiltInArchiveHoldsTheProjectLayout) {
  testing::TestEnvironment environment;
  // This is the archive made by the build and not one written by the test, so the resources have
  // to be built before this test can pass.
  const fs::path archive = testing::buildRoot() / "resources" / "QOVATemplate.zip";
  ASSERT_TRUE(fs::is_regular_file(archive)) << archive;

  const fs::path installed =
      ProjectTemplate::installDefault(ProjectTemplate::supportFolder(), archive);

  for (const char* folder : {"00_Docs/Offload Reports", "01_Footage/01_Captured",
                             "01_Footage/02_Proxies", "02_Audio/01_Captured", "03_GFX/02_Photos"}) {
    EXPECT_TRUE(fs::is_directory(installed / folder)) << folder;
  }
  // The placeholder file must not reach users' projects. The check looks at the installed result,
  // so it holds whether the archive lacks the file or unpacking drops it.
  EXPECT_FALSE(fs::exists(installed / "00_Docs" / ".keep"));
}

TEST(ProjectTemplateResources, SupportFolder_FollowsTheDataHome) {
  testing::TestEnvironment environment;
  EXPECT_EQ(ProjectTemplate::supportFolder(), environment.dataHome() / "QOVA Offload");
  // A data home that is absent or not an absolute path is ignored, and the folder under the user's
  // home is used instead. A relative value would otherwise make the location depend on the working
  // directory.
  for (const std::optional<std::string>& unusable :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/share")}) {
    // Lasts for one round of the loop, so each value is tried by itself.
    testing::ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", unusable);
    EXPECT_EQ(ProjectTemplate::supportFolder(),
              environment.home() / ".local" / "share" / "QOVA Offload");
  }
}

}  // namespace
}  // namespace ardentwick
