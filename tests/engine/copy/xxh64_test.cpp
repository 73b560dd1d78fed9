/*
 * Holds the XXH64 hasher to the digests of the xxhsum command-line tool, which must be installed
 * for these tests to pass. The same bytes are hashed from a file and fed in memory, with many
 * buffer and chunk sizes, and every way must give the same digest. Other tests cover copied
 * hashers, the hex text form in both directions, and what happens with unreadable files or a bad
 * buffer size.
 */
#include "engine/copy/xxh64.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/platform/error.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// What the xxhsum tool prints for the file: "<16 hex digits>  <path>". Its progress display
// (carriage returns, on standard error) is interleaved with the output and skipped.
std::string xxhsum(const fs::path& file) {
  // The option -H1 selects the 64-bit XXH64 among the tool's algorithms.
  std::string output = testing::runCommandOrThrow({"xxhsum", "-H1", file.string()});
  const std::string suffix = "  " + file.string();
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // The last line may end without a newline; it then runs to the end of the output.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    size_t carriageReturn = line.rfind('\r');
    // Progress text and the digest can share a line. What follows the last carriage return is what
    // a terminal would leave standing, so everything before it is dropped.
    if (carriageReturn != std::string::npos) line.erase(0, carriageReturn + 1);
    // The length is checked first, so taking 16 characters and comparing the rest stays within the
    // line. The digits must also parse, which keeps other text of the same length out.
    if (line.size() == 16 + suffix.size() && line.compare(16, std::string::npos, suffix) == 0 &&
        XXH64::parseHex(line.substr(0, 16))) {
      return line.substr(0, 16);
    }
    start = end + 1;
  }
  // Marks the test as failed without leaving the function, which the fatal form could not do here
  // because this function returns a value.
  ADD_FAILURE() << "no digest in the output of xxhsum: " << output;
  return {};
}

// Feeds the file's bytes through update() in chunks of the given sizes, cycling through them.
std::uint64_t feedInChunks(const std::string& bytes, const std::vector<size_t>& sizes) {
  XXH64 hasher;
  size_t at = 0;
  // The sizes must not be empty or all zero: the first would divide by zero, the second would
  // never reach the end.
  for (size_t turn = 0; at < bytes.size(); ++turn) {
    // The last chunk is cut to what is left, so a size of 1000000 feeds 300007 bytes in one piece.
    size_t size = std::min(sizes[turn % sizes.size()], bytes.size() - at);
    hasher.update(bytes.data() + at, size);
    at += size;
  }
  return hasher.digest();
}

TEST(XXH64, FilesMatchTheXxhsumTool) {
  testing::TempTree tree;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The zeros run to 1,048,577 bytes. They fit in one 8 MiB buffer, but with a buffer of 1000 the
  // last read holds only 577.
  const Case cases[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"zeros", std::string(1024 * 1024 + 1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = tree.writeFile(c.name, c.bytes);
    std::string expected = xxhsum(file);
    EXPECT_EQ(XXH64::hex(XXH64::hash(file, 8 * 1024 * 1024)), expected);
    EXPECT_EQ(XXH64::hex(XXH64::hash(file, 1000)), expected);
    XXH64 whole;
    whole.update(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(XXH64::hex(whole.digest()), expected);
  }
  // Checks the tool and the parsing above against the well-known digest of empty input with seed
  // 0.
  EXPECT_EQ(xxhsum(tree.at("empty")), "ef46db3751d8e999");
}

TEST(XXH64, OddChunkSizesMatchTheXxhsumTool) {
  testing::TempTree tree;
  // Long enough to cross the library's 32-byte stripes and several read buffers.
  fs::path file = tree.writeFileOfSize("clip.mov", 300007, 7);
  std::string bytes = tree.readFile("clip.mov");
  std::string expected = xxhsum(file);

  // Single bytes, pieces just under and over a 32-byte stripe, uneven mixes, and the whole file at
  // once. Bytes held back between updates must not change the digest.
  const std::vector<std::vector<size_t>> chunkings = {
      {1}, {3}, {31, 33}, {7, 1, 4093, 65537}, {300007}, {1000000}};
  for (const auto& sizes : chunkings) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    EXPECT_EQ(XXH64::hex(feedInChunks(bytes, sizes)), expected);
  }
  for (long bufferSize : {1L, 3L, 4095L, 65537L, 16L * 1024 * 1024}) {
    SCOPED_TRACE(bufferSize);
    EXPECT_EQ(XXH64::hex(XXH64::hash(file, bufferSize)), expected);
  }
}

TEST(XXH64, CopiesContinueOnTheirOwn) {
  XXH64 first;
  first.update("half", 4);
  // A copy takes the bytes fed so far and then goes its own way; feeding it must not reach back
  // into the original.
  XXH64 second = first;
  second.update(" and other bytes", 16);
  EXPECT_EQ(XXH64::hex(first.digest()), XXH64::hex(feedInChunks("half", {4})));
  EXPECT_EQ(second.digest(), feedInChunks("half and other bytes", {20}));

  // The original may be fed after a copy was taken, and the copy keeps the old state.
  XXH64 third = first;
  first.update("!", 1);
  EXPECT_EQ(first.digest(), feedInChunks("half!", {5}));
  EXPECT_EQ(third.digest(), feedInChunks("half", {4}));

  // Digest leaves the value usable; empty input and no memory are ignored.
  XXH64 streaming;
  streaming.update("ab", 2);
  (void)streaming.digest();
  // Neither a null pointer with a length nor a length of 0 may change the state, so the digest at
  // the end is still that of "abc".
  streaming.update(nullptr, 5);
  streaming.update("c", 0);
  streaming.update("c", 1);
  EXPECT_EQ(XXH64::hex(streaming.digest()), "44bc2cf5ad770999");  // XXH64("abc")
}

TEST(XXH64, HexAndParseHex) {
  struct Case {
    std::uint64_t value;
    const char* text;
  };
  // Small values keep their leading zeros: 255 becomes fourteen zeros and "ff", so the text is 16
  // digits long for any value.
  const Case cases[] = {
      {0, "0000000000000000"},
      {255, "00000000000000ff"},
      {0xef46db3751d8e999ULL, "ef46db3751d8e999"},
      {UINT64_MAX, "ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(XXH64::hex(c.value), c.text);
    EXPECT_EQ(XXH64::parseHex(c.text), c.value);
  }
  EXPECT_EQ(XXH64::parseHex("EF46DB3751D8E999"), 0xef46db3751d8e999ULL);
  // Exactly 16 hex digits are accepted, nothing shorter or longer. The last two have the right
  // length but start with a sign or a 0x prefix, which strtoull would take.
  for (const char* bad : {"", "ff", "0ef46db3751d8e999", "ef46db3751d8e99g", "ef46db3751d8e99 ",
                          "-f46db3751d8e999", "0x46db3751d8e999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(XXH64::parseHex(bad), std::nullopt);
  }
}

TEST(XXH64, MissingFileThrows) {
  testing::TempTree tree;
  try {
    XXH64::hash(tree.at("missing.mov"), 4096);
    FAIL() << "no error";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.path(), tree.at("missing.mov"));
  }
  // A folder opens but cannot be read.
  EXPECT_THROW(XXH64::hash(tree.path(), 4096), PosixError);
}

TEST(XXH64DeathTest, BufferSizeOfZeroOrLessStopsTheProgram) {
  testing::TempTree tree;
  fs::path file = tree.writeFile("abc", "abc");
  // The call runs in a child process, which must end with "bufferSize" somewhere in its error
  // output; the test program itself goes on.
  EXPECT_DEATH(XXH64::hash(file, 0), "bufferSize");
  EXPECT_DEATH(XXH64::hash(file, -1), "bufferSize");
}

}  // namespace
}  // namespace ardentwick
