/*
 * Checks how a camera letter is chosen for a card. A suggestion prefers the letter remembered for
 * the model and otherwise takes the first one that is free; a card type goes through the same
 * choice under its display name. Picking the next letter works from a plain list of those in use
 * and ends differently once all are used.
 */
#include "engine/offload/camera_letters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

std::vector<std::string> alphabet() {
  std::vector<std::string> letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter) letters.emplace_back(1, letter);
  return letters;
}

TEST(CameraLetters, SuggestForModel) {
  const std::vector<std::string> all = alphabet();
  std::map<std::string, std::string> everyLetterAssigned;
  // Gives 26 other models one letter each, so no letter is left for the FX6.
  for (const std::string& letter : all) everyLetterAssigned["Model " + letter] = letter;
  struct Case {
    const char* name;
    std::string model;
    std::map<std::string, std::string> assignments;
    std::set<std::string> taken;
    const char* letter;
  };
  // A remembered value counts only if it is a single capital letter; otherwise the search starts
  // as if nothing were remembered. With A taken and B assigned to the FX3, the first free letter
  // is C.
  const Case cases[] = {
      {"nothing known", "FX6", {}, {}, "A"},
      {"remembered letter wins even when taken", "FX6", {{"FX6", "C"}}, {"C"}, "C"},
      {"first letter neither taken nor assigned", "FX6", {{"FX3", "B"}}, {"A"}, "C"},
      {"a gap is filled", "FX6", {{"FX3", "A"}, {"A7S III", "C"}}, {}, "B"},
      {"all used gives A", "FX6", everyLetterAssigned, {}, "A"},
      {"remembered path is not a letter", "FX6", {{"FX6", "../x"}}, {"A"}, "B"},
      {"remembered lower case is not a letter", "FX6", {{"FX6", "c"}}, {}, "A"},
      {"remembered empty text", "FX6", {{"FX6", ""}}, {}, "A"},
      {"remembered two letters", "FX6", {{"FX6", "AB"}}, {}, "A"},
      {"model names compare exactly", "fx6", {{"FX6", "D"}}, {}, "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraLetters::suggest(c.model, c.assignments, c.taken), c.letter) << c.name;
  }
}

TEST(CameraLetters, SuggestForCardTypeUsesItsDisplayName) {
  const std::string canonRaw = CardTypes::displayName(CardType::canonRaw);
  EXPECT_EQ(CameraLetters::suggest(CardType::canonRaw, {{canonRaw, "E"}}, {"E"}), "E");
  // The remembered A belongs to another card type, so it only blocks the letter: with B taken as
  // well, C is next.
  EXPECT_EQ(CameraLetters::suggest(CardType::canon, {{canonRaw, "A"}}, {"B"}), "C");
  EXPECT_EQ(CameraLetters::suggest(CardType::canonRaw, {{canonRaw, "../x"}}, {}), "A");
}

TEST(CameraLetters, NextAndShown) {
  struct Case {
    std::vector<std::string> inUse;
    const char* letter;
  };
  std::vector<std::string> lowerCase;
  for (char letter = 'a'; letter <= 'z'; ++letter) lowerCase.emplace_back(1, letter);
  // A gap is filled before the end is extended, so A, B and D give C. With the whole alphabet in
  // use the answer is Z, where a suggestion falls back to A. Lower-case letters don't count as
  // used.
  const Case cases[] = {
      {{}, "A"},         {{"A", "B", "D"}, "C"}, {CameraLetters::shown(), "G"},
      {alphabet(), "Z"}, {lowerCase, "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraLetters::next(c.inUse), c.letter) << ::testing::PrintToString(c.inUse);
  }
  EXPECT_EQ(CameraLetters::shown(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
}

}  // namespace
}  // namespace ardentwick
