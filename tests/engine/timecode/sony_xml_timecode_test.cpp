/*
 * Writes XML sidecar documents to a temporary tree and checks the start timecode, rate and
 * duration that SonyXMLTimecode parses from them. Most documents come from one template whose
 * fields a case overrides, while cases about structure, document types and entities spell out
 * their own XML. The expected values are built from a frame number and a rate, so a failure shows
 * which of the two went wrong. Separate tests cover how a sidecar is found next to a clip, which
 * files are refused unread, and very deep nesting.
 */
#include "engine/timecode/sony_xml_timecode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/engine/timecode/printers.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {

namespace SonyXMLTimecode {
// It stands in this namespace because GoogleTest looks for PrintTo where the printed type is
// declared.
void PrintTo(const Parsed& parsed, std::ostream* out) {
  *out << parsed.start.string() << " #" << parsed.start.frameNumber() << " at "
       << FrameRates::label(parsed.rate) << " duration "
       << (parsed.durationFrames ? std::to_string(*parsed.durationFrames) : "none");
}
}  // namespace SonyXMLTimecode

namespace {

using testing::TempTree;
using Parsed = SonyXMLTimecode::Parsed;

// The fields are text, so a case can write forms a number could not hold, such as "+30", "30.0" or
// "fast". They go into the XML unescaped and must be legal inside a quoted attribute. An empty
// optional leaves its attribute or element out.
struct Sidecar {
  std::string tcFps = "30";
  std::optional<std::string> halfStep = std::nullopt;
  // The pairs run from frames to hours, the reverse of a written label: "20253212" is 12:32:25:20.
  // In the frames pair 0x40 is the drop-frame flag, so "42000110" is flag plus frame 02, or
  // 10:01:00;02.
  std::string value = "10000000";  // frame 10
  std::optional<std::string> formatFps = "29.97p";
  std::optional<std::string> duration = std::nullopt;
};

std::string document(const Sidecar& s) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\" "
      "lastUpdate=\"2024-05-01T10:00:00+02:00\">\n";
  if (s.duration) text += "  <Duration value=\"" + *s.duration + "\"/>\n";
  text += "  <LtcChangeTable tcFps=\"" + s.tcFps + "\"";
  if (s.halfStep) text += " halfStep=\"" + *s.halfStep + "\"";
  // The table holds a second change, whose value would give 99 hours. A reader that took the last
  // entry in place of the first would therefore fail the ordinary cases.
  text += ">\n    <LtcChange frameCount=\"0\" value=\"" + s.value +
          "\" status=\"increment\"/>\n"
          "    <LtcChange frameCount=\"100\" value=\"99999999\" status=\"end\"/>\n"
          "  </LtcChangeTable>\n";
  if (s.formatFps) {
    text += "  <VideoFormat><VideoFrame videoCodec=\"AVC_3840_2160_HP@L51\" captureFps=\"" +
            *s.formatFps + "\" formatFps=\"" + *s.formatFps + "\"/></VideoFormat>\n";
  }
  // OnlySmallRegularFiles cuts this exact ending off and puts it back after its padding, so the
  // two must change together.
  return text + "</NonRealTimeMeta>\n";
}

Parsed parsed(std::int64_t frames, FrameRate rate, bool dropFrame,
              std::optional<std::int64_t> duration = std::nullopt) {
  return Parsed{Timecode(frames, rate, dropFrame), rate, duration};
}

// The label must be valid at the given rate, because the optional is dereferenced at once.
std::int64_t frameOf(const char* label, FrameRate rate) {
  return Timecode::fromString(label, rate)->frameNumber();
}

TEST(SonyXMLTimecode, Documents) {
  const std::int64_t max = INT64_MAX;
  // The rate comes from formatFps when it is usable, with interlaced rates halved: 59.94i gives
  // 29.97 and 50i gives 25. Otherwise tcFps decides, doubled by a half step, and the drop-frame
  // flag turns 30 into 29.97 and 60 into 59.94. With tcFps 24 the flag has no matching rate and
  // the document is refused, yet with a format of 25p the flag is merely ignored.
  struct Case {
    const char* name;
    // A half step also doubles the frames pair: "15000000" at 59.94 is frame 30. Digits are
    // combined as tens * 10 + units without refusing a units nibble above 9, so 0F is 15 hours,
    // but 2A is 2 * 10 + 10 = 30 hours and fails the range check. "40000110" is refused because
    // drop frame skips frames 00 and 01 at 10:01:00.
    std::string text;
    std::optional<Parsed> expected;
  };
  // Elements and attributes match with or without a prefix, and the first table in document order
  // is used. The change must lie inside the table, at any depth. A document type alone is accepted
  // and an external one is not fetched, but declaring an entity refuses the document, even when
  // nothing uses it.
  const std::vector<Case> cases = {
      {"12:32:25:20 at 25", document({.tcFps = "25", .value = "20253212", .formatFps = "25p"}),
       parsed(frameOf("12:32:25:20", FrameRate::fps25), FrameRate::fps25, false)},
      {"29.97 drop frame",
       document({.value = "42000110", .formatFps = "29.97p", .duration = "1800"}),
       parsed(frameOf("10:01:00;02", FrameRate::fps29_97), FrameRate::fps29_97, true, 1800)},
      {"a drop-frame label that does not exist", document({.value = "40000110"}), std::nullopt},
      {"half step at 59.94",
       document({.halfStep = "true", .value = "15000000", .formatFps = "59.94p"}),
       parsed(30, FrameRate::fps59_94, false)},
      {"59.94i", document({.formatFps = "59.94i"}), parsed(10, FrameRate::fps29_97, false)},
      {"50i", document({.tcFps = "25", .formatFps = "50i"}), parsed(10, FrameRate::fps25, false)},
      {"23.98p", document({.tcFps = "24", .formatFps = "23.98p"}),
       parsed(10, FrameRate::fps23_976, false)},
      {"25 without a suffix", document({.tcFps = "25", .formatFps = "25"}),
       parsed(10, FrameRate::fps25, false)},
      {"47.95p falls back to tcFps", document({.tcFps = "24", .formatFps = "47.95p"}),
       parsed(10, FrameRate::fps24, false)},
      {"an unreadable formatFps falls back", document({.tcFps = "25", .formatFps = "fast"}),
       parsed(10, FrameRate::fps25, false)},
      {"no VideoFrame at tcFps 25", document({.tcFps = "25", .formatFps = std::nullopt}),
       parsed(10, FrameRate::fps25, false)},
      {"no VideoFrame, tcFps 24 with drop frame",
       document({.tcFps = "24", .value = "40000000", .formatFps = std::nullopt}), std::nullopt},
      {"no VideoFrame, tcFps 30 with drop frame",
       document({.value = "42000000", .formatFps = std::nullopt}),
       parsed(2, FrameRate::fps29_97, true)},
      {"no VideoFrame, tcFps 30 half step with drop frame",
       document({.halfStep = "TRUE", .value = "42000000", .formatFps = std::nullopt}),
       parsed(4, FrameRate::fps59_94, true)},
      {"no VideoFrame, tcFps 30 half step",
       document({.halfStep = "True", .value = "07000000", .formatFps = std::nullopt}),
       parsed(14, FrameRate::fps60, false)},
      {"half step other than true", document({.halfStep = "yes", .formatFps = std::nullopt}),
       parsed(10, FrameRate::fps30, false)},
      {"25p with the drop-frame bit",
       document({.tcFps = "25", .value = "42000000", .formatFps = "25p"}),
       parsed(2, FrameRate::fps25, false)},
      {"tcFps 0", document({.tcFps = "0"}), std::nullopt},
      {"tcFps -30", document({.tcFps = "-30"}), std::nullopt},
      {"tcFps +30", document({.tcFps = "+30"}), parsed(10, FrameRate::fps29_97, false)},
      {"tcFps 30.0", document({.tcFps = "30.0"}), std::nullopt},
      {"tcFps beyond 64 bits", document({.tcFps = "9223372036854775808"}), std::nullopt},
      // Doubling the largest tcFps would overflow: it matches no rate.
      {"the largest tcFps with half step",
       document({.tcFps = std::to_string(max), .halfStep = "true", .formatFps = std::nullopt}),
       std::nullopt},
      {"the largest tcFps with half step and a rate",
       document({.tcFps = std::to_string(max), .halfStep = "true", .formatFps = "25p"}),
       parsed(10, FrameRate::fps25, false)},
      {"seven characters", document({.value = "2025321"}), std::nullopt},
      {"not hexadecimal", document({.value = "2025321G"}), std::nullopt},
      {"hours 24", document({.value = "00000024"}), std::nullopt},
      {"a units nibble above 9", document({.value = "0000000F"}),
       parsed(15 * 3600 * 30, FrameRate::fps29_97, false)},
      {"hours 30", document({.value = "0000002A"}), std::nullopt},
      {"an unreadable duration", document({.duration = "lots"}),
       parsed(10, FrameRate::fps29_97, false)},
      {"a negative duration", document({.duration = "-5"}),
       parsed(10, FrameRate::fps29_97, false, -5)},
      {"another root",
       "<?xml version=\"1.0\"?><Meta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"00000000\"/>"
       "</LtcChangeTable></Meta>",
       std::nullopt},
      {"prefixed names",
       "<?xml version=\"1.0\"?><m:NonRealTimeMeta xmlns:m=\"urn:x\"><m:LtcChangeTable "
       "m:tcFps=\"25\"><m:LtcChange value=\"01000000\"/></m:LtcChangeTable></m:NonRealTimeMeta>",
       parsed(1, FrameRate::fps25, false)},
      {"depth first in document order",
       "<NonRealTimeMeta><A><B><LtcChangeTable tcFps=\"25\"><C><LtcChange value=\"03000000\"/></C>"
       "</LtcChangeTable></B></A><LtcChangeTable tcFps=\"30\"><LtcChange value=\"04000000\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       parsed(3, FrameRate::fps25, false)},
      {"an LtcChange outside the table",
       "<NonRealTimeMeta><LtcChange value=\"03000000\"/><LtcChangeTable tcFps=\"25\"/>"
       "</NonRealTimeMeta>",
       std::nullopt},
      {"the root is not searched",
       "<NonRealTimeMeta tcFps=\"25\"><LtcChange value=\"03000000\"/></NonRealTimeMeta>",
       std::nullopt},
      {"malformed", "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\">", std::nullopt},
      {"an undeclared entity",
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"&x;\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       std::nullopt},
      {"a harmless document type",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta>"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"01000000\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       parsed(1, FrameRate::fps25, false)},
      {"a document type with an internal subset of no entities",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta [<!ELEMENT NonRealTimeMeta ANY>]>"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"01000000\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       parsed(1, FrameRate::fps25, false)},
      {"an external document type, never read",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta SYSTEM \"/etc/passwd\">"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"01000000\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       parsed(1, FrameRate::fps25, false)},
      {"an internal entity",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta [<!ENTITY v \"01000000\">]>"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"&v;\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       std::nullopt},
      {"an internal entity that is never used",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta [<!ENTITY v \"01000000\">]>"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"01000000\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       std::nullopt},
      {"an external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta [<!ENTITY v SYSTEM \"/etc/hostname\">]>"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"01000000\"/>&v;"
       "</LtcChangeTable></NonRealTimeMeta>",
       std::nullopt},
      {"a parameter entity",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta [<!ENTITY % p SYSTEM \"/etc/hostname\"> "
       "%p;]>"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"01000000\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       std::nullopt},
      {"an undeclared entity under an external document type",
       "<?xml version=\"1.0\"?><!DOCTYPE NonRealTimeMeta SYSTEM \"meta.dtd\">"
       "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange value=\"&x;\"/>"
       "</LtcChangeTable></NonRealTimeMeta>",
       std::nullopt},
      {"not XML", "\x89PNG\r\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.writeFile("C0001M01.XML", c.text);
    EXPECT_EQ(SonyXMLTimecode::parse(file), c.expected);
  }
}

TEST(SonyXMLTimecode, SidecarNames) {
  TempTree tree;
  tree.writeFile("both/C0001.MP4", "");
  tree.writeFile("both/C0001M01.XML", "");
  // The two names differ only in case, so this test needs a case-sensitive file system. When both
  // exist the upper-case extension wins; a mixed ".Xml" is not looked for.
  tree.writeFile("both/C0001M01.xml", "");
  tree.writeFile("lower/C0002.MP4", "");
  tree.writeFile("lower/C0002M01.xml", "");
  tree.writeFile("mixed/C0003.MP4", "");
  tree.writeFile("mixed/C0003M01.Xml", "");
  tree.writeFile("dots/A.B.mxf", "");
  // Only the last extension is removed before M01 is added, so A.B.mxf leads to A.BM01.XML.
  tree.writeFile("dots/A.BM01.XML", "");
  // The link's target does not exist, so a name found in the folder is not enough: it must lead to
  // a file.
  tree.makeSymlink("dangling/C0004M01.XML", "nowhere");
  EXPECT_EQ(SonyXMLTimecode::sidecar(tree.at("both/C0001.MP4")), tree.at("both/C0001M01.XML"));
  EXPECT_EQ(SonyXMLTimecode::sidecar(tree.at("lower/C0002.MP4")), tree.at("lower/C0002M01.xml"));
  EXPECT_EQ(SonyXMLTimecode::sidecar(tree.at("mixed/C0003.MP4")), std::nullopt);
  EXPECT_EQ(SonyXMLTimecode::sidecar(tree.at("dots/A.B.mxf")), tree.at("dots/A.BM01.XML"));
  EXPECT_EQ(SonyXMLTimecode::sidecar(tree.at("dangling/C0004.MP4")), std::nullopt);
  EXPECT_EQ(SonyXMLTimecode::sidecar(tree.at("none/C0005.MP4")), std::nullopt);
}

// A sidecar is read without blocking, up to 1 MiB, and only when it is a regular file.
TEST(SonyXMLTimecode, OnlySmallRegularFiles) {
  TempTree tree;
  const std::string text = document({.tcFps = "25", .formatFps = "25p"});
  const std::string closing = "</NonRealTimeMeta>\n";
  // Padded with a comment to exactly 1 MiB, then to one byte more.
  const size_t mebibyte = 1024 * 1024;
  std::string exact = text.substr(0, text.size() - closing.size()) + "<!--";
  // The 3 is the length of "-->". The size is taken before anything is appended, when exact
  // already holds the opening "<!--", so the x's fill just what remains.
  exact += std::string(mebibyte - exact.size() - 3 - closing.size(), 'x') + "-->" + closing;
  ASSERT_EQ(exact.size(), mebibyte);
  std::string over = exact;
  // The extra byte goes in before "-->", inside the comment, so the document stays well formed and
  // its size is the one reason left to refuse it.
  over.insert(over.size() - closing.size() - 3, 1, 'x');
  tree.writeFile("exact/C0001M01.XML", exact);
  tree.writeFile("over/C0001M01.XML", over);
  // Opening a FIFO without a writer normally blocks, so a reader that waited would hang here and
  // never reach the time check.
  tree.makeFifo("fifo/C0001M01.XML");
  tree.makeFolder("folder/C0001M01.XML");
  EXPECT_TRUE(SonyXMLTimecode::parse(tree.at("exact/C0001M01.XML")));
  for (const char* name : {"over/C0001M01.XML", "fifo/C0001M01.XML", "folder/C0001M01.XML"}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SonyXMLTimecode::parse(tree.at(name)), std::nullopt) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << name;
  }
}

// Deep nesting is searched without recursion.
TEST(SonyXMLTimecode, DeepNesting) {
  // Each level takes 7 bytes for its two tags, so the document is about 700,000 bytes and stays
  // below the 1 MiB limit. At 150,000 levels it would be refused for its size and no longer test
  // the search.
  const int depth = 100000;
  std::string text = "<NonRealTimeMeta>";
  for (int i = 0; i < depth; ++i) text += "<a>";
  text += "<LtcChangeTable tcFps=\"25\"><LtcChange value=\"05000000\"/></LtcChangeTable>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  text += "</NonRealTimeMeta>";
  TempTree tree;
  EXPECT_EQ(SonyXMLTimecode::parse(tree.writeFile("C0001M01.XML", text)),
            parsed(5, FrameRate::fps25, false));
}

}  // namespace
}  // namespace ardentwick
