/*
 * Chooses the answers by whether the card holds anything new, and formats the counts.
 */
#include "app/views/sheets/duplicate_sheet_presenter.h"

namespace ardentwick::DuplicateSheet {

std::vector<Button> buttons(const DuplicatePrompt& prompt) {
  if (prompt.nothingNew) {
    return {
        {"Copy Again", DuplicateChoice::wholeCard, false, false},
        {"Done", DuplicateChoice::newOnly, true, false},
    };
  }
  return {
      {"Cancel", DuplicateChoice::cancel, false, true},
      {"Copy Whole Card", DuplicateChoice::wholeCard, false, false},
      {"Copy New Clips Only", DuplicateChoice::newOnly, true, false},
  };
}

QString count(int value, const QLocale& locale) {
  QLocale grouped = locale;
  // Clears the flag on a copy, so 1204 gets its separator even where the caller's locale omits it,
  // and that locale stays unchanged.
  grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouped.toString(value);
}

}  // namespace ardentwick::DuplicateSheet
