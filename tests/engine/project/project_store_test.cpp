/*
 * Checks the project record on its way from ProjectState to JSON text, onto several drives and
 * back. The format tests hold ProjectStore's encode and decode against a golden file, a separately
 * built JSON tree and documents bent in one place at a time. The load tests put records under
 * several roots and check which one is chosen, what is merged from the others and what is refused,
 * with the costly loads run in a bounded child. The save tests cause faults or exceed limits, then
 * check that a refused drive still holds its earlier record. Helpers at the top build states and
 * compare record files, and a typical test saves a known record first so that a failed step has
 * something to preserve.
 */
#include "engine/project/project_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/platform/unicode.h"
#include "engine/project/json_writer.h"
#include "engine/project/layout.h"
#include "tests/engine/project/big_record.h"
#include "tests/support/bounded_run.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/hostile_documents.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempTree;

// Dereferences the parse result without checking it, so the text must be a date with a zone that
// parseIso8601 accepts. A text like "2024-05-01 09:30:15", which the decoder rejects below, must
// not be passed here.
Date at(std::string_view iso) { return *dates::parseIso8601(iso); }

// Reads the file anew on each call, so a test may change the returned string freely.
std::string golden() {
  return files::readFile(testing::testDataRoot() / "project" / "project.json");
}

// The record the golden file holds.
ProjectState goldenState() {
  // The three file records differ in their optional parts: the first has a kind and two copies,
  // the second a kind and an empty copies list, the third neither. An empty list and no list are
  // different values and must stay so through encode and decode. Any change here has to be matched
  // in the golden file, because the tests compare the two byte for byte.
  return ProjectState(
      "Harbour Nights", at("2024-05-01T07:15:00Z"), at("2024-05-02T18:45:30.999Z"),
      BackupScope::capturedOnly, {{"ILME-FX6", "A"}, {"Canon EOS R5", "B"}},
      {
          FileRecord(
              "PRIVATE/M4ROOT/CLIP/Café_0001.MP4", 1073741824, at("2024-05-01T09:30:15.250Z"),
              "00f1e2d3c4b5a697", "Day01_2024-05-01", "A-Cam", "Card01", true, MediaKind::video,
              std::vector<std::string>{"8D2C1E44-0B7A-4C59-9E51-3F0A7C2D9B10:/harbour nights",
                                       "path:/media/crew/shuttle b/harbour nights"}),
          FileRecord("240501_001.WAV", 0, at("2024-05-01T10:02:03Z"), "ef46db3751d8e999",
                     "Day01_2024-05-01", "Audio-F8n", "Card02", false, MediaKind::audio,
                     std::vector<std::string>{}),
          FileRecord("DCIM/100CANON/\"quoted\" \\ name.CR3", 25165824, dates::distantPast(),
                     "0123456789abcdef", "Day02_2024-05-02", "B-Cam", "Card01", true, std::nullopt,
                     std::nullopt),
      });
}

// The scope is fixed at wholeProject, so a test that needs two otherwise equal states to differ
// sets backupScope afterwards. Name and creation date matter to the load tests: states that share
// both are merged, while the same name with a creation date a year away is refused.
ProjectState simpleState(std::string name, std::string_view created, std::string_view updated,
                         std::vector<FileRecord> records = {},
                         std::map<std::string, std::string> assignments = {}) {
  return ProjectState(std::move(name), at(created), at(updated), BackupScope::wholeProject,
                      std::move(assignments), std::move(records));
}

// Size, date, day, camera, kind and copies are constant, so two calls with the same card, path and
// hash describe the same file, and a differing verified flag then stands for a later version of
// it.
FileRecord cardRecord(std::string card, std::string path, std::string hash = "0000000000000001",
                      bool verified = true) {
  return FileRecord(std::move(path), 10, at("2024-05-01T09:00:00Z"), std::move(hash),
                    "Day01_2024-05-01", "A-Cam", std::move(card), verified, MediaKind::video,
                    std::vector<std::string>{"path:/a"});
}

// The resident size now, in kilobytes like ru_maxrss.
long residentKilobytes() {
  // The first two fields of statm are the total and the resident size, counted in pages. With
  // 4096-byte pages, 2560 resident pages give 2560 * 4096 / 1024 = 10240 kilobytes.
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

// Finds the file through Layout::stateFile, as the other helpers do, so the tests follow the
// layout if the record's place under a root changes.
std::string recordText(const TempTree& tree, const fs::path& root) {
  return tree.readFile(Layout::stateFile(root));
}

// Runs a save that every one of `roots` must refuse for the record's size, each naming its file.
void expectRefusedForItsSize(const std::function<void()>& save,
                             const std::vector<fs::path>& roots) {
  // The count of failures together with a lookup for each root shows that exactly these roots
  // failed, provided that `roots` names none twice. A failed ASSERT_EQ leaves this helper but not
  // the calling test, which goes on to its next check.
  try {
    save();
    ADD_FAILURE() << "saved";
  } catch (const ProjectStoreError& error) {
    ASSERT_EQ(error.failures().size(), roots.size());
    for (const fs::path& root : roots) {
      try {
        // The failures are held as exception pointers, so the cause has to be thrown again before
        // its type and message can be looked at.
        std::rethrow_exception(error.failures().at(root));
      } catch (const Error& cause) {
        EXPECT_EQ(std::string(cause.what()),
                  "The project record has grown larger than can be read back; it was not saved "
                  "at " +
                      Layout::stateFile(root).string() + ".");
      }
    }
  }
}

// Every one of `roots` holds `text` as its record, and nothing beside it.
void expectRecordsAre(const TempTree& tree, const std::vector<fs::path>& roots,
                      const std::string& text) {
  // The texts are compared inside EXPECT_TRUE, so a mismatch prints the root and not two records
  // of several megabytes. Listing the folder as well catches a temporary file left beside a record
  // that is itself correct.
  for (const fs::path& root : roots) {
    EXPECT_TRUE(recordText(tree, root) == text) << root;
    EXPECT_EQ(testing::namesIn(Layout::stateFile(root).parent_path()),
              std::vector<std::string>{"project.json"});
  }
}

// ---- Format ----

TEST(ProjectRecordFormat, GoldenFileIsWrittenByteForByte) {
  // The same bytes are checked twice, once from encode in memory and once from the file that save
  // leaves, since save makes its text in blocks and could differ from encode.
  EXPECT_EQ(ProjectStore::encode(goldenState()), golden());

  TempTree tree;
  fs::path root = tree.makeFolder("Drive/Harbour Nights");
  ProjectStore::save(goldenState(), {root});
  EXPECT_EQ(recordText(tree, root), golden());
}

TEST(ProjectRecordFormat, GoldenFileDecodesToItsRecord) {
  EXPECT_EQ(ProjectStore::decode(golden()), goldenState());
}

TEST(ProjectRecordFormat, WrittenAndReadBackEqualsTheRecordButForSubMilliseconds) {
  ProjectState state = goldenState();
  state.updatedAt += std::chrono::microseconds{456};  // assigned directly: not normalised
  ProjectState reread = ProjectStore::decode(ProjectStore::encode(state));
  EXPECT_EQ(reread.updatedAt, at("2024-05-02T18:45:30.999Z"));
  // The date 30.999456 s comes back as 30.999 s, as the line above checks. Putting the original
  // value back lets the comparison of whole records show that nothing else changed.
  reread.updatedAt = state.updatedAt;
  EXPECT_EQ(reread, state);
}

TEST(ProjectRecordFormat, DecodingIsStrict) {
  // The golden record is the valid starting point, so whatever error a case meets comes from its
  // one change.
  const json base = json::parse(golden());
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::optional<ProjectDecodingError::Kind> error;  // nothing: it decodes
    std::string message;
    // The path says where decoding stopped, with array positions counted from 0. For a missing key
    // it names the object that lacks it, as in "records[1]" for a file record without xxh64; for a
    // bad value it includes the key, as in "records[0].size". A fault at the top level gives an
    // empty path.
    std::string codingPath;
  };
  using Kind = ProjectDecodingError::Kind;
  const std::vector<Case> cases = {
      {"missing name", [](json& j) { j.erase("name"); }, Kind::keyNotFound,
       "No value associated with key \"name\".", ""},
      {"missing record key", [](json& j) { j["records"][1].erase("xxh64"); }, Kind::keyNotFound,
       "No value associated with key \"xxh64\".", "records[1]"},
      {"size as text", [](json& j) { j["records"][0]["size"] = "12"; }, Kind::typeMismatch,
       "Expected to decode Int but found a string instead.", "records[0].size"},
      {"verified as number", [](json& j) { j["records"][0]["verified"] = 1; }, Kind::typeMismatch,
       "Expected to decode Bool but found a number instead.", "records[0].verified"},
      {"records as object", [](json& j) { j["records"] = json::object(); }, Kind::typeMismatch,
       "Expected to decode Array but found a dictionary instead.", "records"},
      {"copies element not text", [](json& j) { j["records"][0]["copies"][1] = 7; },
       Kind::typeMismatch, "Expected to decode String but found a number instead.",
       "records[0].copies[1]"},
      {"letter not text", [](json& j) { j["cameraAssignments"]["ILME-FX6"] = true; },
       Kind::typeMismatch, "Expected to decode String but found a bool instead.",
       "cameraAssignments.ILME-FX6"},
      {"null name", [](json& j) { j["name"] = nullptr; }, Kind::valueNotFound,
       "Expected String value but found null instead.", "name"},
      {"size with a fraction", [](json& j) { j["records"][0]["size"] = 1.5; }, Kind::dataCorrupted,
       "Parsed JSON number <1.5> does not fit in Int.", "records[0].size"},
      {"Video for kind", [](json& j) { j["records"][0]["kind"] = "Video"; }, Kind::dataCorrupted,
       "Cannot initialize MediaKind from invalid String value Video", "records[0].kind"},
      {"unknown backupScope", [](json& j) { j["backupScope"] = "everything"; }, Kind::dataCorrupted,
       "Cannot initialize BackupScope from invalid String value everything", "backupScope"},
      {"date without a zone", [](json& j) { j["createdAt"] = "2024-05-01 09:30:15"; },
       Kind::dataCorrupted, "Invalid ISO 8601 date: 2024-05-01 09:30:15", "createdAt"},
      {"record date without a zone",
       [](json& j) { j["records"][2]["modified"] = "2024-05-01T09:30:15"; }, Kind::dataCorrupted,
       "Invalid ISO 8601 date: 2024-05-01T09:30:15", "records[2].modified"},
      {"date as number", [](json& j) { j["updatedAt"] = 736000000; }, Kind::typeMismatch,
       "Expected to decode String but found a number instead.", "updatedAt"},
      {"not an object", [](json& j) { j = json::array(); }, Kind::typeMismatch,
       "Expected to decode Dictionary but found an array instead.", ""},
      {"extra key",
       [](json& j) {
         j["futureField"] = {{"x", 1}};
       },
       std::nullopt, "", ""},
      {"null kind and copies",
       [](json& j) {
         // Null is accepted for these two because they are optional in a file record. The same
         // null in the required name is a valueNotFound error in an earlier case.
         j["records"][0]["kind"] = nullptr;
         j["records"][0]["copies"] = nullptr;
       },
       std::nullopt, "", ""},
      {"schemaVersion 7", [](json& j) { j["schemaVersion"] = 7; }, std::nullopt, "", ""},
      {"whole-second and offset dates",
       [](json& j) {
         // 09:15 at +02:00 is the 07:15Z of the golden record. Both dates lack the fraction that
         // the writer adds, so the reader must take whole seconds too.
         j["createdAt"] = "2024-05-01T09:15:00+02:00";
         j["records"][0]["modified"] = "2024-05-01T09:30:15Z";
       },
       std::nullopt, "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case changes its own copy; changes made to a shared document would pile up and a later
    // case could fail for an earlier one's reason.
    json document = base;
    test.change(document);
    const std::string text = document.dump();
    // An expected error is compared by kind, message and path together, since several cases share
    // a kind and some share a message. A case without an error asks just that decoding throws
    // nothing.
    if (test.error) {
      try {
        ProjectStore::decode(text);
        ADD_FAILURE() << "decoded";
      } catch (const ProjectDecodingError& error) {
        EXPECT_EQ(error.kind(), *test.error);
        EXPECT_EQ(std::string(error.what()), test.message);
        EXPECT_EQ(error.codingPath(), test.codingPath);
      }
    } else {
      EXPECT_NO_THROW(ProjectStore::decode(text));
    }
  }
  // A text cut off in the middle and one with no bytes at all must both surface as
  // ProjectDecodingError, so a caller can catch one type for any text that does not decode.
  EXPECT_THROW(ProjectStore::decode("{\"name\": "), ProjectDecodingError);
  EXPECT_THROW(ProjectStore::decode(""), ProjectDecodingError);
}

TEST(ProjectRecordFormat, UnknownKeysAndNullsAreDroppedOnTheNextSave) {
  json document = json::parse(golden());
  document["futureField"] = "x";
  document["records"][0]["futureField"] = 1;
  document["records"][0]["kind"] = nullptr;
  document["records"][0]["copies"] = nullptr;
  // The version is data that is carried along: 7 is read without complaint and written back as 7,
  // not reset to the 1 that a new record gets.
  document["schemaVersion"] = 7;
  ProjectState state = ProjectStore::decode(document.dump());
  EXPECT_EQ(state.schemaVersion, 7);
  EXPECT_EQ(state.records[0].kind, std::nullopt);
  EXPECT_EQ(state.records[0].copies, std::nullopt);

  json rewritten = json::parse(ProjectStore::encode(state));
  EXPECT_FALSE(rewritten.contains("futureField"));
  EXPECT_FALSE(rewritten["records"][0].contains("futureField"));
  // An optional value that is missing leaves its key out of the text altogether, so a null that
  // was read does not come back as a null.
  EXPECT_FALSE(rewritten["records"][0].contains("kind"));
  EXPECT_FALSE(rewritten["records"][0].contains("copies"));
  EXPECT_EQ(rewritten["schemaVersion"], 7);
}

TEST(ProjectRecordFormat, DatesDecodeToUtc) {
  json document = json::parse(golden());
  // An offset is subtracted to reach UTC: 09:15:00.5 at +02:00 is 07:15:00.500Z. The date below
  // already ends in Z and keeps its hour.
  document["createdAt"] = "2024-05-01T09:15:00.5+02:00";
  document["updatedAt"] = "2024-05-01T09:15:00Z";
  ProjectState state = ProjectStore::decode(document.dump());
  EXPECT_EQ(state.createdAt, at("2024-05-01T07:15:00.500Z"));
  EXPECT_EQ(state.updatedAt, at("2024-05-01T09:15:00.000Z"));
}

// Two names that differ in bytes that are not UTF-8 stay two names: each is stored escaped and
// read back as its own bytes, and a valid name beside them is stored as it is.
TEST(ProjectRecordFormat, NamesThatAreNotUtf8AreStoredEscapedAndReadBackAsTheirBytes) {
  // The first two paths each hold one byte that UTF-8 does not allow. The third holds a genuine
  // U+FFFD, the very character that starts an escape, so it shows that reading back does not
  // mistake a real one for an escaped byte.
  ProjectState state =
      simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z",
                  {cardRecord("Card01", "MVI_\xff.MP4"), cardRecord("Card01", "MVI_\xfe.MP4"),
                   cardRecord("Card01", "MVI_\xEF\xBF\xBD.MP4")});
  const std::string text = ProjectStore::encode(state);
  const json document = json::parse(text);
  std::vector<std::string> stored;
  for (const json& record : document["records"]) stored.push_back(record["relativePath"]);
  // The byte \xff is stored as U+FFFD followed by its two hex digits, "ff". The literals are split
  // after \xBD because a hex escape in C++ takes in as many hex digits as follow, and "\xBDff"
  // would be read as a single oversized escape. The third literal needs no split, as a dot is not
  // a hex digit.
  EXPECT_EQ(stored, (std::vector<std::string>{"MVI_\xEF\xBF\xBD"
                                              "ff.MP4",
                                              "MVI_\xEF\xBF\xBD"
                                              "fe.MP4",
                                              "MVI_\xEF\xBF\xBD.MP4"}));
  EXPECT_EQ(ProjectStore::decode(text), state);
}

// The record is written straight from its values: byte for byte what the JSON writer makes of
// the record's tree, whatever its texts hold.
TEST(ProjectRecordFormat, WrittenAsTheWriterWritesTheRecordsTree) {
  // Builds the expected document value by value, apart from the encoder being tested. The order in
  // which keys are listed here has no effect, because nlohmann::json keeps an object's keys sorted
  // by default, and the encoder must produce that sorted order by itself. Of the texts,
  // relativePath alone is escaped here; the others reach JsonWriter with whatever bytes they hold.
  auto treeOf = [](const ProjectState& state) {
    // A json value that is declared without content is null. Starting from an explicit array, and
    // from an explicit object for the assignments below, makes a project without files or cameras
    // write [] and {} instead.
    json records = json::array();
    for (const FileRecord& record : state.records) {
      json object = {{"relativePath", unicode::escapeInvalidBytes(record.relativePath)},
                     {"size", record.size},
                     {"modified", dates::formatIso8601(record.modified)},
                     {"xxh64", record.xxh64},
                     {"day", record.day},
                     {"camera", record.camera},
                     {"card", record.card},
                     {"verified", record.verified}};
      // Absent options must leave no key in the tree, or JsonWriter would write a null that the
      // encoder does not.
      if (record.kind) object["kind"] = MediaKinds::toRaw(*record.kind);
      if (record.copies) object["copies"] = *record.copies;
      records.push_back(std::move(object));
    }
    json assignments = json::object();
    for (const auto& [model, letter] : state.cameraAssignments) assignments[model] = letter;
    return json{{"schemaVersion", state.schemaVersion},
                {"name", state.name},
                {"createdAt", dates::formatIso8601(state.createdAt)},
                {"updatedAt", dates::formatIso8601(state.updatedAt)},
                {"backupScope", BackupScopes::toRaw(state.backupScope)},
                {"cameraAssignments", assignments},
                {"records", records}};
  };
  // One text gathers what a JSON string treats specially: a slash, a backslash, a quote, control
  // characters, the byte 0x7f, a lone 0xff, and 0xc3, which should start a two-byte character but
  // is followed by a parenthesis. The valid é and U+FFFD among them must pass unharmed.
  const std::string odd = "a/b\\c\"d\x01\t\n\x7f\xff\xc3(é\xEF\xBF\xBD/";
  ProjectState state(
      "Nuit \xff/\"blanche\"", at("2024-05-01T07:15:00Z"), at("0001-01-01T00:00:00Z"),
      BackupScope::capturedOnly, {{"\xff", "A"}, {"\xfe", "B"}, {"Z", "C"}, {"é", odd}, {"", ""}},
      {FileRecord(odd, -1, at("9999-12-31T23:59:59.999Z"), odd, odd, odd, odd, false,
                  MediaKind::photo, std::vector<std::string>{odd, "", odd}),
       FileRecord("", 0, dates::distantPast(), "", "", "", "", true, std::nullopt,
                  std::vector<std::string>{}),
       FileRecord("x", std::numeric_limits<std::int64_t>::max(), at("2024-05-01T00:00:00Z"), "h",
                  "d", "c", "k", true, MediaKind::audio, std::nullopt)});
  // The lowest 64-bit value and, in the last file record, the highest one take the most digits an
  // integer can have here, which would show a number buffer that is too short.
  state.schemaVersion = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(ProjectStore::encode(state), JsonWriter::write(treeOf(state)));
  // Empty containers are a case of their own, since a writer that goes element by element has to
  // open and close them without a first element or a comma.
  ProjectState empty = goldenState();
  empty.records.clear();
  empty.cameraAssignments.clear();
  EXPECT_EQ(ProjectStore::encode(empty), JsonWriter::write(treeOf(empty)));
  EXPECT_EQ(ProjectStore::encode(goldenState()), JsonWriter::write(treeOf(goldenState())));
}

// Decoded as it is parsed, a record is judged as a whole: a key given twice keeps its last
// value, a syntax error anywhere wins over a decoding error, and a failing file record counts
// only when the keys checked before the records decode.
TEST(ProjectRecordFormat, DecodingJudgesTheWholeDocument) {
  // This is a complete, valid file record. Cases that need a further key cut off its closing brace
  // with substr, append the key and close it again, so the added key comes after the one it
  // repeats.
  const std::string record =
      R"({"camera":"A-Cam","card":"Card01","day":"Day01_2024-05-01","modified":)"
      R"("2024-05-01T09:30:15Z","relativePath":"a.mov","size":1,"verified":true,"xxh64":"0"})";
  // What `more` holds is placed after the records in the text. The cases said to come before the
  // records are therefore about the order of checking, not of writing: name:null stands behind the
  // failing [{}] and still supplies the error. It also lets a case give a key a second time, as
  // with "name":7 followed by "name":"Final".
  auto document = [&](const std::string& records, const std::string& more = "") {
    return R"({"backupScope":"wholeProject","cameraAssignments":{"X":"A"},"createdAt":)"
           R"("2024-05-01T00:00:00Z","name":"Show","records":)" +
           records + R"(,"schemaVersion":1,"updatedAt":"2024-05-01T00:00:00Z")" + more + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> message;  // nothing: it decodes
    std::string codingPath = "";
  };
  // The last brace is swapped for a bracket. A reader going from front to back meets the empty
  // file record first and the broken ending last, yet the syntax error has to be the one reported.
  std::string unclosed = document("[{}]");
  unclosed.back() = ']';
  std::string cameras = R"(,"cameraAssignments":{)";
  // The loop runs up to and including the limit, so it makes one assignment more than allowed. The
  // names are the numbers 0, 1, 2 and so on, all different, because a repeated key would replace
  // an entry and not add one.
  for (size_t i = 0; i <= ProjectStore::kMaxCameraAssignments; ++i) {
    cameras += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":\"A\"";
  }
  cameras += "}";
  // The document itself is the first level of nesting, so 16 brackets under "x" make 17 levels and
  // are refused, while 15 make 16 and pass. With the assignments {"B":[1],"A":2} both values are
  // wrong, and the error names A although B comes first in the text.
  const Case cases[] = {
      {"a key given twice keeps its last value",
       document("[" + record.substr(0, record.size() - 1) + R"(,"size":"x","size":7}])",
                R"(,"name":7,"name":"Final")"),
       std::nullopt},
      {"records given twice keep the last", document("[1]", ",\"records\":[" + record + "]"),
       std::nullopt},
      {"the first failing file record", document("[" + record + ",{},2]"),
       "No value associated with key \"relativePath\".", "records[1]"},
      {"an element that is no object", document("[" + record + ",[{}],{}]"),
       "Expected to decode Dictionary but found an array instead.", "records[1]"},
      {"a key before the records wins", document("[{}]", R"(,"name":null)"),
       "Expected String value but found null instead.", "name"},
      {"an assignment before the records wins",
       document("[{}]", R"(,"cameraAssignments":{"B":[1],"A":2})"),
       "Expected to decode String but found a number instead.", "cameraAssignments.A"},
      {"a syntax error after a failing record", unclosed, "The project record is not valid JSON."},
      {"copies with a bad element after a good one",
       document("[" + record.substr(0, record.size() - 1) + R"(,"copies":["a",{"b":1},2]}])"),
       "Expected to decode String but found a dictionary instead.", "records[0].copies[1]"},
      {"17 levels of nesting in a key nobody reads",
       document("[]", R"(,"x":)" + std::string(16, '[') + std::string(16, ']')),
       "The project record is not valid JSON."},
      {"more camera assignments than a project holds", document("[]", cameras),
       "The project record holds more entries than any project does."},
      {"16 levels of nesting in a key nobody reads",
       document("[]", R"(,"x":)" + std::string(15, '[') + std::string(15, ']')), std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    try {
      ProjectState state = ProjectStore::decode(test.text);
      // Reaching this line means decoding threw nothing, which is a failure for a case that has a
      // message. The catch below covers the reverse, an error from a case that should decode.
      EXPECT_FALSE(test.message.has_value()) << "decoded";
      if (std::string(test.name) == "a key given twice keeps its last value") {
        EXPECT_EQ(state.name, "Final");
        // The size check has to stop the test before the next line indexes into what could be an
        // empty list.
        ASSERT_EQ(state.records.size(), 1u);
        EXPECT_EQ(state.records[0].size, 7);
      }
      if (std::string(test.name) == "records given twice keep the last") {
        EXPECT_EQ(state.records.size(), 1u);
      }
    } catch (const ProjectDecodingError& error) {
      ASSERT_TRUE(test.message.has_value()) << error.what();
      EXPECT_EQ(std::string(error.what()), *test.message);
      EXPECT_EQ(error.codingPath(), test.codingPath);
    }
  }
}

// ---- Load ----

class ProjectStoreLoad : public ::testing::Test {
 protected:
  // Each drive is a separate folder that holds a project folder called Show, so the returned root
  // stands for the same project on another drive. No record exists there until put writes one.
  fs::path drive(const std::string& name) { return m_tree.makeFolder(name + "/Show"); }
  void put(const fs::path& root, const ProjectState& state) {
    put(root, ProjectStore::encode(state));
  }
  // Takes raw bytes so that a test can plant a record that encode would never produce; the
  // overload above encodes a state and ends up here.
  void put(const fs::path& root, const std::string& bytes) {
    m_tree.writeFile(Layout::stateFile(root), bytes);
  }

  TempTree m_tree;
};

TEST_F(ProjectStoreLoad, LatestUpdateWinsAndTiesKeepTheEarlierRoot) {
  fs::path a = drive("A"), b = drive("B");
  ProjectState first = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  // The two states are equal but for the scope, so comparing the result with `first` reveals which
  // root was used when both were updated at the same moment.
  first.backupScope = BackupScope::capturedOnly;
  ProjectState second = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  put(a, first);
  put(b, second);
  EXPECT_EQ(ProjectStore::load({a, b}), first);

  ProjectState newer = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-03T00:00:00Z");
  put(b, newer);
  EXPECT_EQ(ProjectStore::load({a, b}), newer);
}

TEST_F(ProjectStoreLoad, NoRecordFileIsNone) {
  EXPECT_EQ(ProjectStore::load({}), std::nullopt);
  fs::path a = drive("A");
  m_tree.writeFile("B/Show", "a file where the root would be");
  // None of the three roots has a record: A is an empty project folder, B/Show is a plain file
  // that can have nothing beneath it, and the last path does not exist. They count as no record
  // and not as read errors, so the result is empty and nothing is thrown.
  EXPECT_EQ(ProjectStore::load({a, m_tree.at("B/Show"), m_tree.at("missing/Show")}), std::nullopt);
}

TEST_F(ProjectStoreLoad, AnUnreadableRecordIsDroppedWhileAnotherLoads) {
  fs::path a = drive("A"), b = drive("B");
  ProjectState good = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  put(a, std::string("{ not json"));
  put(b, good);
  EXPECT_EQ(ProjectStore::load({a, b}), good);

  // Both unreadable: the first root's error, unchanged.
  json badDate = json::parse(ProjectStore::encode(good));
  // This text is valid JSON with an unusable date, so it fails with a different message from the
  // one on A. Loading in both orders then shows that the error follows the order of the roots and
  // not the kind of fault.
  badDate["createdAt"] = "yesterday";
  put(b, badDate.dump());
  try {
    ProjectStore::load({a, b});
    ADD_FAILURE() << "loaded";
  } catch (const ProjectDecodingError& error) {
    EXPECT_STREQ(error.what(), "The project record is not valid JSON.");
  }
  try {
    ProjectStore::load({b, a});
    ADD_FAILURE() << "loaded";
  } catch (const ProjectDecodingError& error) {
    EXPECT_STREQ(error.what(), "Invalid ISO 8601 date: yesterday");
  }
  // Nothing was written over the unreadable files.
  EXPECT_EQ(recordText(m_tree, a), "{ not json");
}

TEST_F(ProjectStoreLoad, RecordFileThatIsAFolderIsAReadError) {
  fs::path a = drive("A");
  // Something is present under the record's name here, which sets this apart from a drive without
  // a record. As no other root can supply one, the error has to reach the caller.
  m_tree.makeFolder(Layout::stateFile(a));
  EXPECT_THROW(ProjectStore::load({a}), PosixError);
}

// A FIFO under the record's name would block a plain open until a writer came: it is refused
// at once, and the project opens from the other drive.
TEST_F(ProjectStoreLoad, FifoAsTheRecordIsAReadErrorAtOnce) {
  fs::path a = drive("A"), b = drive("B");
  m_tree.makeFolder(Layout::stateFile(a).parent_path());
  m_tree.makeFifo(Layout::stateFile(a));
  ProjectState good = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  put(b, good);

  // The load runs in a child so that a blocked open ends at the time limit and does not hang the
  // whole test run; no exit code then comes back. The codes are 1 for a wrong result from both
  // drives, 2 if the FIFO alone loaded, 3 for an error other than EINVAL, and 0 for success.
  std::optional<int> code = testing::runInChild(
      [&] {
        if (ProjectStore::load({a, b}) != good) return 1;
        try {
          ProjectStore::load({a});
          return 2;
        } catch (const PosixError& error) {
          return error.code() == EINVAL ? 0 : 3;
        }
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the load hung on the FIFO";
  EXPECT_EQ(*code, 0);
}

// 100 MB of "[" in one drive's record: refused within a small multiple of its size, so the
// project still opens from its other drive on a laptop.
TEST_F(ProjectStoreLoad, DeeplyNestedRecordIsRefusedWithinASmallMemoryBound) {
  constexpr std::size_t kHostileBytes = 100 * 1000 * 1000;
  fs::path a = drive("A"), b = drive("B");
  {
    // A std::ofstream does not create missing folders, so the record's folder must exist before
    // the stream is opened.
    m_tree.makeFolder(Layout::stateFile(a).parent_path());
    std::ofstream out(Layout::stateFile(a), std::ios::binary);
    const std::string chunk(1 << 20, '[');
    // Whole chunks of 1,048,576 bytes are written until the last, which is shortened to fit: 95
    // chunks make 99,614,720 bytes, and the 96th writes the remaining 385,280.
    for (std::size_t written = 0; written < kHostileBytes; written += chunk.size()) {
      out.write(chunk.data(),
                static_cast<std::streamsize>(std::min(chunk.size(), kHostileBytes - written)));
    }
    ASSERT_TRUE(out.good());
  }
  ProjectState good = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  put(b, good);

  std::optional<int> code = testing::runInChild(
      [&] {
        // Measured inside the child and before the load, so that memory the process already holds
        // is not charged to decoding.
        const long before = residentKilobytes();
        if (ProjectStore::load({a, b}) != good) return 1;
        // The system reports the highest resident size the process has reached, so memory that was
        // taken and given back during the load still counts.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long grown = usage.ru_maxrss - before;
        // The file is read whole once; decoding it may cost little more.
        return grown < static_cast<long>(3 * kHostileBytes / 1000) ? 0 : 2;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value()) << "the load took more than a minute";
  EXPECT_EQ(*code, 0);
}

// Records that claim more than a project holds: a file past the size bound, one name of 250 MB
// and one of 64 MiB. Each is refused for that drive within the reader's bound, with a clear
// error.
TEST_F(ProjectStoreLoad, HostileRecordsAreRefusedWithinTheBound) {
  struct Case {
    const char* name;
    std::uint64_t records;
    std::uint64_t nameBytes;
    testing::hostile::RecordLayout layout;
    std::string message;
  };
  const fs::path a = drive("A");
  m_tree.makeFolder(Layout::stateFile(a).parent_path());
  // The message contains the path of the record, so it is built here, once the drive's folder is
  // known.
  const std::string tooLarge =
      "The file " + Layout::stateFile(a).string() + " is larger than expected.";
  const std::string tooLong = "The project record holds a value longer than any name or path.";
  // Both names are really written out in full, 250,000,000 and 64 << 20 = 67,108,864 bytes each.
  // The expected message is about the length of a value, so these files have to pass the check on
  // file size and be refused while they are read.
  const Case cases[] = {
      {"a name of 250 MB", 1, 250'000'000, testing::hostile::RecordLayout::written, tooLong},
      {"a name of 64 MiB", 2, 64 << 20, testing::hostile::RecordLayout::written, tooLong},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing::hostile::writeProjectRecord(Layout::stateFile(a), test.records, test.nameBytes,
                                         test.layout);
    ASSERT_GT(fs::file_size(Layout::stateFile(a)), test.records * 200);
    // The result is 0 if the load was refused with exactly the expected message, 1 if it succeeded
    // and 2 for another message. The check on the run that follows covers the bounds as well as
    // this result.
    const testing::BoundedRun run = testing::runBounded([&] {
      try {
        ProjectStore::load({a});
        return 1;
      } catch (const Error& error) {
        return error.what() == test.message ? 0 : 2;
      }
    });
    RecordProperty(test.name, run.describe());
    EXPECT_TRUE(run.within()) << run.describe();
  }
  // A file past the size bound is refused before a byte of it is read.
  fs::resize_file(Layout::stateFile(a), ProjectStore::kMaxRecordBytes + 1);
  // The file is now one byte over kMaxRecordBytes, the smallest size that has to be refused.
  try {
    ProjectStore::load({a});
    ADD_FAILURE() << "loaded";
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), tooLarge);
  }
  fs::remove(Layout::stateFile(a));
}

// A big production's record as its writer left it: 650,000 frame-per-file images in some
// 250 MB, on both drives. It opens whole.
TEST_F(ProjectStoreLoad, ABigProductionsRecordOpens) {
  constexpr std::uint64_t kFiles = 650'000;
  const fs::path a = drive("A"), b = drive("B");
  m_tree.makeFolder(Layout::stateFile(a).parent_path());
  m_tree.makeFolder(Layout::stateFile(b).parent_path());
  testing::big_record::write(Layout::stateFile(a), kFiles);
  // Both drives get identical bytes, so the load has two full records to read and compare, and the
  // memory limit below has to hold with both.
  fs::copy_file(Layout::stateFile(a), Layout::stateFile(b));
  const std::uintmax_t bytes = fs::file_size(Layout::stateFile(a));
  // Keeps the generated file below 268,435,456 bytes. As the memory limit is derived from the file
  // size, this also keeps that limit below 512 MiB.
  ASSERT_LT(bytes, std::uintmax_t{256} << 20);

  // Opened from both drives whole, in at most about twice its bytes.
  const Date created = at(testing::big_record::kCreated);
  std::optional<int> code = testing::runInChild(
      [&] {
        const long before = residentKilobytes();
        std::optional<ProjectState> opened = ProjectStore::load({a, b});
        if (!opened || opened->records.size() != kFiles) return 1;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long grown = usage.ru_maxrss - before;
        std::printf("opened %zu records of %ju bytes in +%ld KiB\n", opened->records.size(), bytes,
                    grown);
        // Compares both ends and two neighbours in the middle, not all 650,000 records. The count
        // checked above shows that none is missing.
        for (std::uint64_t index :
             {std::uint64_t{0}, std::uint64_t{499}, std::uint64_t{500}, kFiles - 1}) {
          if (opened->records[index] != testing::big_record::file(index, created)) return 2;
        }
        // The limit is twice the size of one file, in KiB, although two files of that size are
        // opened. Holding both decoded records at once could exceed it.
        return grown <= static_cast<long>(2 * bytes / 1024) ? 0 : 3;
      },
      std::chrono::seconds(240));
  ASSERT_TRUE(code.has_value()) << "the load took more than four minutes";
  EXPECT_EQ(*code, 0) << "1: not opened whole, 2: a record differs, 3: more than twice its bytes";

  // The text generated is the writer's own.
  testing::big_record::write(Layout::stateFile(a), 3);
  // The same three files are built in memory and encoded. If the generator's text drifted from the
  // encoder's, the large file above would no longer stand for a record that the program saved.
  ProjectState three = simpleState("Show", testing::big_record::kCreated,
                                   testing::big_record::kCreated, {}, {{"ILME-FX6", "A"}});
  for (std::uint64_t index = 0; index < 3; ++index) {
    three.records.push_back(testing::big_record::file(index, created));
  }
  EXPECT_EQ(recordText(m_tree, a), ProjectStore::encode(three));
}

// 86 MB of record whose one file record lists 30 million empty copies: as strings they would
// hold ten times the file. Refused for that drive within the reader's bound.
TEST_F(ProjectStoreLoad, ARecordHoldingFarMoreThanItsBytesIsRefusedQuickly) {
  constexpr std::uint64_t kCopies = 30'000'000;
  const fs::path a = drive("A");
  m_tree.makeFolder(Layout::stateFile(a).parent_path());
  {
    std::ofstream out(Layout::stateFile(a), std::ios::binary);
    // The text is written by hand up to and including the first empty copy, which is why the loop
    // below starts its count at 1.
    out << "{\"backupScope\":\"wholeProject\",\"cameraAssignments\":{},"
           "\"createdAt\":\"2024-05-01T07:15:00.000Z\",\"name\":\"Show\",\"records\":[{"
           "\"camera\":\"A-Cam\",\"card\":\"Card01\",\"copies\":[\"\"";
    std::string chunk;
    for (int index = 0; index < 1'000'000; ++index) chunk += ",\"\"";
    // Each further copy is the three bytes of a comma and two quotes, so a full chunk adds
    // 1,000,000 copies in 3,000,000 bytes. The last round starts at 29,000,001 and writes 999,999
    // copies, which brings the total to exactly 30,000,000.
    for (std::uint64_t written = 1; written < kCopies; written += 1'000'000) {
      out.write(chunk.data(), static_cast<std::streamsize>(
                                  std::min<std::uint64_t>(kCopies - written, 1'000'000) * 3));
    }
    out << "],\"day\":\"Day01_2024-05-01\",\"modified\":\"2024-05-01T09:30:15.250Z\","
           "\"relativePath\":\"A.MOV\",\"size\":1,\"verified\":true,\"xxh64\":"
           "\"0000000000000001\"}],\"schemaVersion\":1,\"updatedAt\":"
           "\"2024-05-02T18:45:30.999Z\"}";
    ASSERT_TRUE(out.flush());
  }
  // Thirty million copies take about 90,000,000 bytes, so a smaller file would mean the list was
  // cut short and the refusal would prove nothing.
  ASSERT_GT(fs::file_size(Layout::stateFile(a)), 3 * kCopies);
  // The expected message speaks of too many entries, not of a file that is too large: the file is
  // within the size bound, and the refusal has to come from counting what it holds.
  const testing::BoundedRun run = testing::runBounded([&] {
    try {
      ProjectStore::load({a});
      return 1;
    } catch (const ProjectDecodingError& error) {
      return std::string_view(error.what()) ==
                     "The project record holds more entries than any project does."
                 ? 0
                 : 2;
    }
  });
  RecordProperty("30 million empty copies", run.describe());
  EXPECT_TRUE(run.within()) << run.describe();
}

TEST_F(ProjectStoreLoad, RecordsOnlyOtherDrivesHoldJoinTheLatest) {
  fs::path unreadable = drive("A"), older = drive("B"), newer = drive("C");
  const FileRecord x1 = cardRecord("Card01", "X1.mov");
  const FileRecord x2 = cardRecord("Card01", "X2.mov");
  const FileRecord y1 = cardRecord("Card02", "Y1.mov");
  // The same file of card Y, first recorded as failed, then recorded again.
  const FileRecord y2Old = cardRecord("Card02", "Y2.mov", "00000000000000aa", false);
  const FileRecord y2New = cardRecord("Card02", "Y2.mov", "00000000000000aa", true);

  // The length is passed because the text begins with a zero byte. Built from the pointer alone,
  // the string would end there and be empty. The nine bytes are the two escapes and the seven
  // letters of "garbage".
  put(unreadable, std::string("\x00\x01garbage", 9));
  // This older record lists x1 twice and holds an outdated version of Y2, to show that a repeated
  // file joins once and that an older version does not replace or double the newer one.
  put(older, simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z",
                         {x1, x2, y2Old, x1}, {{"FX6", "B"}, {"R5", "C"}}));
  // The creation date is 4 ms later than the older record's. So small a difference still counts as
  // the same project, and the two are merged, not refused.
  ProjectState latest = simpleState("Show", "2024-05-01T00:00:00.004Z", "2024-05-03T00:00:00Z",
                                    {y1, y2New}, {{"FX6", "A"}});
  put(newer, latest);

  std::optional<ProjectState> loaded = ProjectStore::load({unreadable, older, newer});
  ASSERT_TRUE(loaded);
  // The latest record's files come first in their own order, followed by those that it lacks, in
  // the order of the older record. y2Old is left out since the latest already has that file.
  EXPECT_EQ(loaded->records, (std::vector<FileRecord>{y1, y2New, x1, x2}));
  // Assignments are merged by camera: FX6 keeps the letter A from the latest record, although the
  // older one says B, and R5 is taken over because the latest does not know it.
  EXPECT_EQ(loaded->cameraAssignments,
            (std::map<std::string, std::string>{{"FX6", "A"}, {"R5", "C"}}));
  EXPECT_EQ(loaded->updatedAt, latest.updatedAt);
  EXPECT_EQ(loaded->createdAt, latest.createdAt);
  // Loading wrote nothing.
  EXPECT_EQ(recordText(m_tree, newer), ProjectStore::encode(latest));
  EXPECT_EQ(recordText(m_tree, unreadable), std::string("\x00\x01garbage", 9));
}

TEST_F(ProjectStoreLoad, EachMissingFileJoinsOnceInItsNewestVersion) {
  fs::path a = drive("A"), b = drive("B"), c = drive("C");
  const FileRecord zOld = cardRecord("Card03", "Z.mov", "0000000000000001", false);
  const FileRecord zNew = cardRecord("Card03", "Z.mov", "0000000000000001", true);
  // The latest record, updated on 4 May, has no files, so Z.mov can come just from the other two.
  // B is listed before C but was updated a day earlier, so C's verified version must win by date
  // and not by position.
  put(a, simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-04T00:00:00Z"));
  put(b, simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z", {zOld}));
  put(c, simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-03T00:00:00Z", {zNew}));
  std::optional<ProjectState> loaded = ProjectStore::load({a, b, c});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->records, std::vector<FileRecord>{zNew});
}

TEST_F(ProjectStoreLoad, DifferentProjectsOfOneNameAreRefused) {
  fs::path a = drive("A"), b = drive("B");
  const std::string real = ProjectStore::encode(simpleState(
      "Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z", {cardRecord("Card01", "A.mov")}));
  // This record has the same name but was created more than a year earlier, and its update is the
  // later one. Choosing by update alone would open it, empty as it is, and pass over the files of
  // the other.
  const std::string reused =
      ProjectStore::encode(simpleState("Show", "2023-01-01T00:00:00Z", "2024-06-01T00:00:00Z"));
  put(a, real);
  put(b, reused);
  // Both orders are tried because the refusal must not depend on which drive is listed first.
  for (const auto& roots : {std::vector<fs::path>{a, b}, std::vector<fs::path>{b, a}}) {
    try {
      ProjectStore::load(roots);
      ADD_FAILURE() << "loaded";
    } catch (const DifferentProjectError& error) {
      EXPECT_EQ(error.name(), "Show");
      EXPECT_STREQ(error.what(), "That drive already has a different project called Show.");
    }
  }
  EXPECT_EQ(recordText(m_tree, a), real);
  EXPECT_EQ(recordText(m_tree, b), reused);

  // A record of another name is neither merged nor refused.
  put(b, simpleState("Other", "2023-01-01T00:00:00Z", "2024-01-01T00:00:00Z",
                     {cardRecord("Card09", "other.mov")}));
  // Show was updated in May and Other in January, so Show is the latest. The single file record in
  // the result shows that other.mov did not join it.
  std::optional<ProjectState> loaded = ProjectStore::load({a, b});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "Show");
  EXPECT_EQ(loaded->records.size(), 1u);
}

// ---- Save ----

TEST(ProjectStoreSave, EveryRootGetsTheRecordAndItsFolders) {
  TempTree tree;
  fs::path a = tree.makeFolder("A/Show"), b = tree.makeFolder("B/Show");
  // B starts with the record folder and an old file in it, while A has neither, so one save covers
  // both making the folder and replacing a record.
  tree.makeFolder("B/Show/00_Docs/.qova-offload");
  tree.writeFile("B/Show/00_Docs/.qova-offload/project.json", "old");
  ProjectStore::save(goldenState(), {a, b});
  EXPECT_EQ(recordText(tree, a), golden());
  EXPECT_EQ(recordText(tree, b), golden());
  // Only the record is left: no temporary files.
  for (const fs::path& root : {a, b}) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(Layout::stateFile(root).parent_path())) {
      entries.push_back(entry.path().filename());
    }
    EXPECT_EQ(entries, std::vector<fs::path>{"project.json"});
  }
}

TEST(ProjectStoreSave, ABlockedRootIsReportedAndTheOthersAreSaved) {
  TempTree tree;
  // D is a path that is named but not created, unlike the other four. It stands for a drive that
  // has been taken away.
  fs::path a = tree.makeFolder("A/Show"), b = tree.makeFolder("B/Show"),
           c = tree.makeFolder("C/Show"), d = tree.at("D/Show"), e = tree.makeFolder("E/Show");
  tree.writeFile("B/Show/00_Docs", "a file where the folder belongs");
  // A link in the project could lead the record anywhere, the system disk among them.
  const fs::path outside = tree.makeFolder("outside");
  // 00_Docs in E is a real folder and just the one inside it is a link, so checking the first
  // folder of the path would not be enough to notice it.
  tree.makeFolder("E/Show/00_Docs");
  tree.makeSymlink("E/Show/00_Docs/.qova-offload", outside);
  try {
    ProjectStore::save(goldenState(), {a, b, c, d, e});
    ADD_FAILURE() << "saved";
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.kind(), ProjectStoreError::Kind::saveFailed);
    std::vector<fs::path> failed;
    for (const auto& [root, cause] : error.failures()) failed.push_back(root);
    // A and C must be missing from the failures even though C comes after the blocked B: one bad
    // root does not end the save for the rest.
    EXPECT_EQ(failed, (std::vector<fs::path>{b, d, e}));
    EXPECT_STREQ(error.what(), "The project's record couldn't be saved on every drive.");
    try {
      std::rethrow_exception(error.failures().at(b));
    } catch (const PosixError& cause) {
      // 00_Docs is a plain file in B, and a path that leads through a file fails with ENOTDIR. The
      // cause is kept for each root, so the caller can tell this from a full or missing drive.
      EXPECT_EQ(cause.code(), ENOTDIR);
    }
  }
  EXPECT_EQ(recordText(tree, a), golden());
  EXPECT_EQ(recordText(tree, c), golden());
  EXPECT_EQ(tree.readFile("B/Show/00_Docs"), "a file where the folder belongs");
  // A root that is gone is never made again.
  EXPECT_FALSE(fs::exists(tree.at("D")));
  // An empty folder at the far end of the link shows that neither the record nor a temporary file
  // was written through it.
  EXPECT_TRUE(testing::namesIn(outside).empty());
}

TEST(ProjectStoreSave, AFailedReplaceLeavesThePreviousRecord) {
  TempTree tree;
  fs::path a = tree.makeFolder("A/Show"), b = tree.makeFolder("B/Show");
  ProjectState before = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z");
  ProjectStore::save(before, {a, b});

  FaultInjectingFileCalls calls;
  // The rename that puts the new record in place fails, and just for paths that contain
  // "/B/Show/". The new text may be complete by then, but until the rename succeeds the old record
  // remains under its name.
  calls.add({FaultInjectingFileCalls::Operation::rename, "/B/Show/", EIO});
  EXPECT_THROW(ProjectStore::save(goldenState(), {a, b}, calls), ProjectStoreError);
  EXPECT_EQ(recordText(tree, a), golden());
  EXPECT_EQ(recordText(tree, b), ProjectStore::encode(before));
}

// A record of some megabytes is written in blocks as it is made: a drive that fails in the
// middle keeps the record it held, whole, and is named with why; the others get the new one.
TEST(ProjectStoreSave, ADriveFailingMidWriteKeepsItsRecordAndSaysWhy) {
  // 24,000 file records make a text of more than 8 MiB, as the assertion below confirms. A short
  // text could fit into one block, and then there would be no middle to fail in.
  ProjectState state = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  for (std::uint64_t index = 0; index < 24'000; ++index) {
    state.records.push_back(testing::big_record::file(index, at(testing::big_record::kCreated)));
  }
  const std::string text = ProjectStore::encode(state);
  ASSERT_GT(text.size(), size_t{8} << 20) << "several blocks";

  // The cases cover a full disk and an I/O error while the text is being written, and a failing
  // fsync once it has been. In each the fault comes before the new record has taken the old one's
  // place.
  struct Case {
    const char* name;
    FaultInjectingFileCalls::Rule rule;
    std::string call;
    int error;
  };
  const Case cases[] = {
      {"the second block",
       {FaultInjectingFileCalls::Operation::write, "/B/Show/", ENOSPC, 1, 1},
       "write",
       ENOSPC},
      {"a later block",
       {FaultInjectingFileCalls::Operation::write, "/B/Show/", EIO, 3, 1},
       "write",
       EIO},
      {"its fsync",
       {FaultInjectingFileCalls::Operation::fsync, "/B/Show/", EIO, 0, 1},
       "fsync",
       EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    // B is the middle one of the three roots, so the test shows that its failure stops neither the
    // drive before it nor the one after it, although all three are fed from the same blocks.
    const fs::path a = tree.makeFolder("A/Show"), b = tree.makeFolder("B/Show"),
                   d = tree.makeFolder("D/Show");
    const ProjectState before = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z");
    ProjectStore::save(before, {a, b, d});
    // A new set of calls in each case keeps the rule of an earlier one from firing again.
    FaultInjectingFileCalls calls;
    calls.add(c.rule);
    try {
      ProjectStore::save(state, {a, b, d}, calls);
      ADD_FAILURE() << "saved everywhere";
    } catch (const ProjectStoreError& error) {
      ASSERT_EQ(error.failures().size(), 1u);
      ASSERT_TRUE(error.failures().contains(b));
      try {
        std::rethrow_exception(error.failures().at(b));
      } catch (const PosixError& cause) {
        // The name of the call and the error number must both match the injected fault, so an
        // error from a later clean-up step must not hide the first one.
        EXPECT_EQ(cause.call(), c.call);
        EXPECT_EQ(cause.code(), c.error);
      }
    }
    EXPECT_TRUE(recordText(tree, a) == text);
    EXPECT_TRUE(recordText(tree, d) == text);
    EXPECT_TRUE(recordText(tree, b) == ProjectStore::encode(before)) << "the record B held";
    EXPECT_EQ(testing::namesIn(Layout::stateFile(b).parent_path()),
              std::vector<std::string>{"project.json"})
        << "no temporary file is left";
  }
}

// What the record holds is known once its text is made; a record refused then leaves every
// drive's record as it was, and nothing beside it.
TEST(ProjectStoreSave, ARecordRefusedOnceMadeReplacesNoDrivesRecord) {
  ProjectState grown = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  // Empty copies hold more than they take as written: some 2.7 times.
  for (int index = 0; index < 20; ++index) {
    // Puts together "A0.MOV", "A1.MOV" and so on, so the twenty file records name twenty different
    // files.
    std::string name = std::to_string(index);
    name.insert(0, 1, 'A');
    name.append(".MOV");
    grown.records.push_back(cardRecord("Card01", name));
    // Replaces the single copy set by cardRecord with the longest list allowed, all empty texts.
    // No list breaks the limit by itself; it is the sum over the twenty that has to be refused.
    grown.records.back().copies = std::vector<std::string>(ProjectStore::kMaxCopies);
  }
  TempTree tree;
  const fs::path a = tree.makeFolder("A/Show"), b = tree.makeFolder("B/Show");
  const ProjectState before = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z");
  ProjectStore::save(before, {a, b});
  // Nothing is wrong with either drive, yet both are listed as failed, because the refusal
  // concerns the record and so holds for each root it was meant for.
  expectRefusedForItsSize([&] { ProjectStore::save(grown, {a, b}); }, {a, b});
  expectRecordsAre(tree, {a, b}, ProjectStore::encode(before));
}

// A text that grows past the byte cap stops being made there, and no drive's record is
// replaced: each keeps the one it held, with nothing beside it. One at the cap is saved.
TEST(ProjectStoreSave, ATextPastTheByteCapReplacesNoDrivesRecord) {
  ProjectState state = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  for (std::uint64_t index = 0; index < 16'000; ++index) {
    state.records.push_back(testing::big_record::file(index, at(testing::big_record::kCreated)));
  }
  const std::string text = ProjectStore::encode(state);
  TempTree tree;
  const fs::path a = tree.makeFolder("A/Show"), b = tree.makeFolder("B/Show");
  const ProjectState before = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z");
  // The first limit, 3,145,728 bytes, is passed in the middle of the text. The second is one byte
  // short, so the text passes it with its final byte, when almost everything may already be on the
  // drives.
  for (size_t cap : {size_t{3} << 20, text.size() - 1}) {
    SCOPED_TRACE(cap);
    ProjectStore::save(before, {a, b});
    expectRefusedForItsSize([&] { ProjectStore::saveWithin(cap, state, {a, b}); }, {a, b});
    expectRecordsAre(tree, {a, b}, ProjectStore::encode(before));
  }
  // The limit itself is allowed: a text of exactly that many bytes is saved, while the same text
  // was refused above with a limit one byte lower.
  ProjectStore::saveWithin(text.size(), state, {a, b});
  EXPECT_TRUE(recordText(tree, a) == text);
  EXPECT_TRUE(recordText(tree, b) == text);
}

// The blocks put together are the record's text, whatever the block size.
TEST(ProjectRecordFormat, BlocksMakeTheWholeText) {
  ProjectState state = goldenState();
  for (std::uint64_t index = 0; index < 300; ++index) {
    state.records.push_back(testing::big_record::file(index, at(testing::big_record::kCreated)));
  }
  const std::string whole = ProjectStore::encode(state);
  // Sizes run from one byte, where a block boundary falls inside every escape and number, to one
  // byte more than the text, where it should all come in a single block.
  for (size_t blockBytes : {size_t{1}, size_t{1000}, size_t{64} << 10, whole.size() + 1}) {
    SCOPED_TRACE(blockBytes);
    std::string joined;
    size_t blocks = 0;
    // Appends each block as soon as it is handed over, so the order of the calls is tested along
    // with their content.
    ProjectStore::encodeInBlocks(state, blockBytes, [&](std::string_view block) {
      joined += block;
      ++blocks;
    });
    EXPECT_TRUE(joined == whole);
    // More than one block is expected exactly when the block size is smaller than the text.
    EXPECT_EQ(blocks > 1, blockBytes < whole.size());
  }
}

// A record the loader would refuse is never written: the drives keep the one they hold.
TEST(ProjectStoreSave, ARecordTooLargeToReadBackIsNotWritten) {
  TempTree tree;
  fs::path a = tree.makeFolder("A/Show");
  ProjectState before = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z");
  ProjectStore::save(before, {a});

  ProjectState grown = before;
  // Counting up to and including the limit gives one assignment too many. The names must differ,
  // since emplace ignores a key that is already present.
  for (size_t index = 0; index <= ProjectStore::kMaxCameraAssignments; ++index) {
    grown.cameraAssignments.emplace("Camera " + std::to_string(index), "A");
  }
  EXPECT_THROW(ProjectStore::save(grown, {a}), ProjectStoreError);
  EXPECT_EQ(recordText(tree, a), ProjectStore::encode(before));
}

// The writer and the reader count what a record holds alike: whatever is written reads back as
// it was, and a record that would hold more than its bytes allow is refused before a byte is
// written, with the reason. Random records of awkward texts, and one file record with ever more
// empty copies, past where it would hold more than twice its bytes.
TEST(ProjectStoreSave, WhatIsWrittenReadsBackAndNothingElseIsWritten) {
  // Names and drives are UTF-8 (the writer writes any other bytes replaced); a file's path is
  // kept byte for byte.
  const std::vector<std::string> texts = {"",
                                          "A",
                                          "fifteen bytes..",
                                          "sixteen bytes...",
                                          "Café ünïcödé 日本語",
                                          "\"quoted\" \\ back\tslash\n",
                                          std::string(4096, 'p'),
                                          "8D2C1E44-0B7A-4C59:/show"};
  // Invalid bytes are added for paths alone. They are escaped and come back unchanged, whereas in
  // the other texts they would be replaced, and the record read back would no longer equal the one
  // saved.
  std::vector<std::string> paths = texts;
  paths.push_back("\xff\xfe not UTF-8");
  // The seed is fixed, so the same build makes the same states in each run, and the index shown
  // with a failure leads back to the same state.
  std::mt19937_64 random(71);
  // Picks one text at random, repeats included. Among them are texts of 15 and 16 bytes: libstdc++
  // keeps up to 15 characters inside the string object and allocates memory for more, so the two
  // sit on either side of a jump in what a string holds.
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  std::vector<ProjectState> states;
  for (int count = 0; count < 40; ++count) {
    ProjectState state = simpleState(pick(texts), "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
    const int records = std::uniform_int_distribution<int>(0, 20)(random);
    for (int index = 0; index < records; ++index) {
      std::optional<std::vector<std::string>> copies;
      // One file record in four gets no list at all. The others get zero to five copies, so an
      // empty list and a missing one both turn up.
      if (random() % 4 != 0) {
        copies.emplace();
        for (int copy = static_cast<int>(random() % 6); copy > 0; --copy) {
          copies->push_back(pick(texts));
        }
      }
      // Shifting the random number right by one clears its top bit, so the size fits a signed
      // 64-bit integer and is never negative.
      state.records.emplace_back(
          pick(paths), static_cast<std::int64_t>(random() >> 1), at("2024-05-01T09:00:00.125Z"),
          pick(texts), pick(texts), pick(texts), pick(texts), random() % 2 == 0,
          random() % 3 == 0 ? std::nullopt : std::optional<MediaKind>(MediaKind::video),
          std::move(copies));
    }
    states.push_back(std::move(state));
  }
  // File records naming the most drives a record may, empty: each holds some 2.7 times what
  // it takes as written, so a dozen or so of them pass the allowance. And one drive more.
  for (size_t records : {1, 8, 12, 14, 20}) {
    states.push_back(simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z"));
    for (size_t index = 0; index < records; ++index) {
      states.back().records.push_back(cardRecord("Card01", "A" + std::to_string(index) + ".MOV"));
      states.back().records.back().copies = std::vector<std::string>(ProjectStore::kMaxCopies);
    }
  }
  states.push_back(simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z",
                               {cardRecord("Card01", "A.MOV")}));
  // This list is one copy longer than kMaxCopies, though its texts are short, so it tests the
  // limit on one list and not the total that a record holds.
  states.back().records[0].copies = std::vector<std::string>(ProjectStore::kMaxCopies + 1, "d");

  TempTree tree;
  const fs::path a = tree.makeFolder("A/Show");
  const ProjectState before = simpleState("Show", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z");
  // The test does not fix in advance which states are saved. It asks that the two sides agree: a
  // saved state must load as an equal one, and a refused state must also fail to decode.
  size_t saved = 0;
  size_t refused = 0;
  for (size_t index = 0; index < states.size(); ++index) {
    SCOPED_TRACE(index);
    const ProjectState& state = states[index];
    // Puts the small record back before each state, so a refusal has a known text to leave in
    // place and a record saved in an earlier round cannot pass for this one.
    ProjectStore::save(before, {a});
    try {
      ProjectStore::save(state, {a});
    } catch (const ProjectStoreError& error) {
      ++refused;
      try {
        std::rethrow_exception(error.failures().at(a));
      } catch (const Error& cause) {
        EXPECT_NE(std::string_view(cause.what()).find("larger than can be read back"),
                  std::string_view::npos)
            << cause.what();
      }
      // Comes before the decode check to show that the refused save left the file alone.
      EXPECT_EQ(recordText(tree, a), ProjectStore::encode(before));
      // Nor would it have been read back.
      EXPECT_THROW(ProjectStore::decode(ProjectStore::encode(state)), ProjectDecodingError);
      continue;
    }
    ++saved;
    std::optional<ProjectState> loaded = ProjectStore::load({a});
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == state);
  }
  // Both sides of the line are met.
  EXPECT_GE(saved, 40u);
  // There are 46 states: 40 random ones, five with full lists of copies and one with a list too
  // long. Without a minimum on both counts, a save that refused all of them or none could still
  // pass the loop.
  EXPECT_GE(refused, 3u);
}

TEST(ProjectStore, AdoptNamesTheRecordAfterItsFolder) {
  // Normalised because a record's dates are kept to the millisecond. If the clock read 10.0004 s,
  // the record would say 10.000 s and seem older than an unrounded `before`.
  const Date before = RecordDates::normalized(dates::now());
  // The second path ends in a slash, for which std::filesystem gives an empty filename, so the
  // name has to be taken with that slash in mind.
  for (const char* root : {"/media/crew/D/My Show", "/media/crew/D/My Show/"}) {
    ProjectState state = ProjectStore::adopt(root);
    EXPECT_EQ(state.name, "My Show");
    EXPECT_EQ(state.schemaVersion, 1);
    EXPECT_EQ(state.backupScope, BackupScope::wholeProject);
    EXPECT_TRUE(state.records.empty());
    EXPECT_TRUE(state.cameraAssignments.empty());
    // A newly adopted project has not been changed since it was created, so both dates must be the
    // same instant and not two separate readings of the clock.
    EXPECT_EQ(state.createdAt, state.updatedAt);
    EXPECT_GE(state.createdAt, before);
  }
}

}  // namespace
}  // namespace ardentwick
