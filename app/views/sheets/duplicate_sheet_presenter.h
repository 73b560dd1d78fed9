#pragma once

#include <QLocale>
#include <QString>

#include <string>
#include <vector>

#include "engine/offload/duplicate_prompt.h"

// The duplicate question's texts and answers: the title, the locations, the count grid and the
// buttons in their order with the answer each gives.
namespace ardentwick::DuplicateSheet {

inline constexpr const char* kAlreadyHeader = "Already backed up";
inline constexpr const char* kNewHeader = "New";
inline constexpr const char* kFallbackSymbol = "sdcard";

// Layout, in logical pixels.
inline constexpr int kWidth = 460;
inline constexpr int kInset = 24;
inline constexpr int kSpacing = 16;
inline constexpr int kHeadingSpacing = 6;
inline constexpr int kIconSize = 44;
inline constexpr int kSymbolFontSize = 40;
inline constexpr int kGridInset = 14;
inline constexpr int kGridRadius = 10;
inline constexpr int kGridColumnSpacing = 24;
inline constexpr int kGridRowSpacing = 8;
inline constexpr int kButtonSpacing = 10;

struct Button {
  std::string text;
  DuplicateChoice choice = DuplicateChoice::cancel;
  bool isDefault = false;  // Return presses it; drawn prominent
  bool isCancel = false;   // Escape presses it

  friend bool operator==(const Button&, const Button&) = default;
};

// "Cancel", "Copy Whole Card", "Copy New Clips Only"; or, when nothing is new, "Copy Again"
// and "Done" (which answers newOnly as well).
std::vector<Button> buttons(const DuplicatePrompt& prompt);

// Escape cancels in both forms, also without a Cancel button.
inline constexpr DuplicateChoice kEscapeChoice = DuplicateChoice::cancel;

// A count as a whole number in the locale, with its grouping separator ("1,204").
QString count(int value, const QLocale& locale = QLocale());

}  // namespace ardentwick::DuplicateSheet
