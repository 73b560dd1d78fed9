/*
 * Checks that JsonReader::parse returns a value only for complete, valid text whose nesting stays
 * within a given depth, and nothing otherwise. One test runs a table of small inputs, the other a
 * huge run of open brackets under a resource bound.
 */
#include "engine/platform/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bounded_run.h"

namespace ardentwick {
namespace {

using nlohmann::json;

std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<size_t>(levels), '[') + inner +
         std::string(static_cast<size_t>(levels), ']');
}

TEST(JsonReader, ParsesWithinTheDepthAndRefusesPastItOrInvalidText) {
  struct Case {
    const char* name;
    std::string text;
    int maxDepth;
    std::optional<json> expected;  // nothing: refused
  };
  // Depth counts the containers open at once, not all those opened. The object of arrays opens an
  // object, an array and an object, so 3 accepts it and 2 refuses it. "[[1],[2],[[3]]]" has five
  // arrays but never more than three open, so 3 is enough.
  const Case cases[] = {
      {"a scalar", "7", 1, json(7)},
      {"an object of arrays", R"({"a":[1,{"b":null}],"c":"d"})", 3,
       json::parse(R"({"a":[1,{"b":null}],"c":"d"})")},
      {"one level too deep", R"({"a":[1,{"b":null}],"c":"d"})", 2, std::nullopt},
      {"16 levels", nested(16), 16, json::parse(nested(16))},
      {"17 levels", nested(17), 16, std::nullopt},
      {"deep after a sibling", "[[1],[[[2]]]]", 3, std::nullopt},
      {"the depth is counted back down", "[[1],[2],[[3]]]", 3, json::parse("[[1],[2],[[3]]]")},
      {"a key given twice keeps the last", R"({"a":1,"a":2})", 1, json{{"a", 2}}},
      {"trailing text", "[1] x", 4, std::nullopt},
      {"cut short", R"({"a":)", 4, std::nullopt},
      {"empty", "", 4, std::nullopt},
      {"invalid UTF-8", "\"\xff\"", 4, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(JsonReader::parse(test.text, test.maxDepth), test.expected);
  }
}

// 64 MiB of "[" is refused at the limit, long before a tree of that depth could be built.
TEST(JsonReader, EndlessNestingIsRefusedWithinTheBound) {
  const std::string text(64 << 20, '[');
  const testing::BoundedRun run =
      testing::runBounded([&] { return JsonReader::parse(text) ? 1 : 0; });
  EXPECT_TRUE(run.within()) << run.describe();
}

}  // namespace
}  // namespace ardentwick
