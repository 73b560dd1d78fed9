/*
 * Draws a hundred random identities and checks their text form, their difference from the nil
 * value and their distinctness under both ordering and hashing.
 */
#include "engine/platform/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace ardentwick {
namespace {

TEST(Uuid, RandomIdentitiesAreVersionFourAndDistinct) {
  EXPECT_EQ(Uuid().text(), "00000000-0000-0000-0000-000000000000");
  std::set<Uuid> ordered;
  std::unordered_set<Uuid> hashed;
  for (int i = 0; i < 100; ++i) {
    const Uuid id = Uuid::random();
    EXPECT_NE(id, Uuid());
    const std::string text = id.text();
    ASSERT_EQ(text.size(), 36u);
    // Eight digits, a hyphen, four digits and a hyphen come first (8 + 1 + 4 + 1), so index 14 is
    // the version digit.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
    ordered.insert(id);
    hashed.insert(id);
  }
  EXPECT_EQ(ordered.size(), 100u);
  EXPECT_EQ(hashed.size(), 100u);
}

}  // namespace
}  // namespace ardentwick
