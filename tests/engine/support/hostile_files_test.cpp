/*
 * Checks that the generated oversized or misleading inputs have the shape that tests of parsers
 * rely on. Movie, MXF and CAF files are judged by their listed size and, where they hold a hole,
 * by the disk space they take. The archives and the gzip template are opened with libarchive and
 * zlib, to confirm that small files on disk stand for very large contents.
 */
#include "tests/support/hostile_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

struct Written {
  std::uint64_t size = 0;       // as listed
  std::uint64_t allocated = 0;  // on the disk
};

// If stat fails both fields are zero, and the lower size bound in the test then fails.
Written written(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  // st_blocks counts units of 512 bytes, whatever the block size of the file system. A hole adds
  // to st_size but not to st_blocks.
  return {static_cast<std::uint64_t>(info.st_size),
          static_cast<std::uint64_t>(info.st_blocks) * 512};
}

// Each generated input has the size its shape gives, and those that hold a hole are sparse.
TEST(HostileFiles, EachInputHasItsSizeAndTheLargeOnesAreSparse) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    std::uint64_t size;
    bool sparse;
  };
  // The first two sizes differ by 720,000 bytes for 90,000 more fragments, so each fragment costs
  // 8 bytes. Leaving out the file type box saves 20.
  const Case cases[] = {
      {"1,000 tracks, 10,000 fragments",
       [](const fs::path& f) { HostileFiles::emptyFragmentsMovie(f); }, 180'136, false},
      {"1,000 tracks, 100,000 fragments",
       [](const fs::path& f) { HostileFiles::emptyFragmentsMovie(f, 1000, 100'000); }, 900'136,
       false},
      {"the same without a file type box",
       [](const fs::path& f) { HostileFiles::emptyFragmentsMovie(f, 1000, 100'000, false); },
       900'116, false},
      {"segment index", [](const fs::path& f) { HostileFiles::segmentIndexMovie(f); }, 886'588,
       false},
      {"MXF", [](const fs::path& f) { HostileFiles::manyMetadataSetsMxf(f); }, 3'700'000, false},
      {"long fragment run", [](const fs::path& f) { HostileFiles::longRunFragmentedMovie(f); },
       2'900'000, true},
      {"CAF packet table", [](const fs::path& f) { HostileFiles::zeroPacketTableCaf(f); },
       11'000'000, true},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.at("input");
    c.write(file);
    const Written got = written(file);
    // The size may be off by one percent, plus 1 KiB upwards: for 180,136 bytes, from 178,334 to
    // 182,961.
    EXPECT_GE(got.size, c.size * 99 / 100);
    EXPECT_LE(got.size, c.size * 101 / 100 + 1024);
    if (c.sparse) {
      EXPECT_LT(got.allocated, 256u * 1024);
    }
    // The cases share one file name, so each must start without the bytes and disk blocks of the
    // one before.
    fs::remove(file);
  }
}

// The archives are what an archive reader sees: one file of 2.1 GB in about 2 MB, and 200,000
// entries; the template inflates to 62 references of 4 MiB with a sound gzip trailer.
TEST(HostileFiles, ArchivesAndTemplateInflateToWhatTheyClaim) {
  TempTree tree;
  const auto entries = [](const fs::path& file) {
    std::vector<std::pair<std::string, std::int64_t>> listed;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    EXPECT_EQ(archive_read_open_filename(reader, file.c_str(), 1 << 16), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    // The loop ends at the end of the archive and also on an error, so a damaged archive shows up
    // as too few entries. The sizes come from the entry headers; the contents are not read here.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      listed.emplace_back(archive_entry_pathname(entry), archive_entry_size(entry));
    }
    archive_read_free(reader);
    return listed;
  };
  const fs::path bomb = tree.at("bomb.zip");
  HostileFiles::inflatingZip(bomb);
  EXPECT_LT(written(bomb).size, 3u << 20);
  const auto bombEntries = entries(bomb);
  // Fatal, because the next line indexes the second entry.
  ASSERT_EQ(bombEntries.size(), 2u);
  EXPECT_EQ(bombEntries[1].second, 2'100'000'000);

  const fs::path many = tree.at("many.zip");
  HostileFiles::manyEntriesZip(many);
  EXPECT_EQ(entries(many).size(), 200'001u);

  const fs::path project = tree.at("Template.prproj");
  HostileFiles::longReferencesTemplate(project);
  EXPECT_LT(written(project).size, 300u * 1024);
  gzFile in = gzopen(project.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  std::uint64_t references = 0;
  int got = 0;
  // gzread returns 0 at the end and a negative number on failure. The buffer holds 1 MiB, so one 4
  // MiB reference spans several reads.
  while ((got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    total += static_cast<std::uint64_t>(got);
    // Each reference's start lies within one buffer: only 'x' runs cross them.
    const std::string_view read(buffer.data(), static_cast<size_t>(got));
    for (size_t at = read.find("ObjectRef"); at != std::string_view::npos;
         at = read.find("ObjectRef", at + 1)) {
      ++references;
    }
  }
  // A file cut short can also end in a read of 0, so the error state is checked as well as the
  // count. It has to be read before gzclose frees the handle.
  int error = Z_OK;
  gzerror(in, &error);
  EXPECT_EQ(error, Z_OK);
  gzclose(in);
  EXPECT_EQ(got, 0);
  // 62 references of 4 MiB are 260,046,848 bytes; the markup around them makes the total larger.
  EXPECT_GT(total, 62u * (4u << 20));
  EXPECT_EQ(references, 62u);
}

}  // namespace
}  // namespace ardentwick::testing
