#include "engine/offload/start_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace ardentwick {

void PrintTo(const StartCheck& check, std::ostream* out) {
  std::visit(
      [&](const auto& answer) {
        using Answer = std::decay_t<decltype(answer)>;
        if constexpr (std::is_same_v<Answer, StartCheck::InsufficientSpace>) {
          *out << "insufficientSpace(";
          for (const Shortfall& shortfall : answer.shortfalls) *out << shortfall.message() << "; ";
          *out << ")";
        } else if constexpr (std::is_same_v<Answer, StartCheck::Ready>) {
          *out << "ready";
        } else if constexpr (std::is_same_v<Answer, StartCheck::NoDestinations>) {
          *out << "noDestinations";
        } else {
          *out << "confirmSingleDrive";
        }
      },
      check.value);
}

namespace {

constexpr std::int64_t kRoom = 10'000'000'000;
constexpr std::int64_t kGigabyte = 1'000'000'000;

TEST(StartCheck, AnswersTheFirstQuestionThatApplies) {
  struct Case {
    const char* name;
    std::int64_t required;
    std::vector<DestinationSpace> destinations;
    bool confirmed;
    StartCheck answer;
  };
  const std::int64_t tight = kGigabyte + SpaceCheck::kHeadroom - 1;
  const Case cases[] = {
      {"no drives and nothing to copy", 0, {}, true, StartCheck::NoDestinations{}},
      {"no drives and something to copy", kGigabyte, {}, false, StartCheck::NoDestinations{}},
      {"one drive short of space, not confirmed",
       kGigabyte,
       {{"Shuttle", tight}},
       false,
       StartCheck::InsufficientSpace{{{"Shuttle", 1}}}},
      {"one drive with room, confirmed",
       kGigabyte,
       {{"Shuttle", kRoom}},
       true,
       StartCheck::Ready{}},
      {"one drive with room, not confirmed",
       kGigabyte,
       {{"Shuttle", kRoom}},
       false,
       StartCheck::ConfirmSingleDrive{}},
      {"two drives with room, not confirmed",
       kGigabyte,
       {{"Main", kRoom}, {"Backup", kRoom}},
       false,
       StartCheck::Ready{}},
      {"two drives with room, confirmed",
       kGigabyte,
       {{"Main", kRoom}, {"Backup", kRoom}},
       true,
       StartCheck::Ready{}},
      {"two drives, the second short",
       kGigabyte,
       {{"Main", kRoom}, {"Backup", tight}},
       true,
       StartCheck::InsufficientSpace{{{"Backup", 1}}}},
      {"two roots on one drive with room for both count as two roots",
       kGigabyte,
       {{"Shuttle", kRoom, 2}},
       false,
       StartCheck::Ready{}},
      {"two roots on one drive with room for one",
       kGigabyte,
       {{"Shuttle", kGigabyte + SpaceCheck::kHeadroom, 2}},
       false,
       StartCheck::InsufficientSpace{{{"Shuttle", kGigabyte}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartCheck::evaluate(c.required, c.destinations, c.confirmed), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace ardentwick
