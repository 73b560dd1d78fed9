#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

class QFontMetrics;

#include "app/views/common/folder_places.h"

// The folder chooser's words and decisions that need no widget: what it tells above its list,
// what a typed name asks for, and how a place is shown.
namespace ardentwick::FolderDialogPresenter {

// A folder as the chooser names it: its last name, U+FFFD for a byte that is not UTF-8; the
// whole path for "/".
QString folderName(const std::filesystem::path& folder);

// What the chooser waits for, or could not reach, as it tells the user above its list.
struct Waits {
  std::optional<std::filesystem::path> looking;     // the folder chosen, looked at too long
  std::optional<std::filesystem::path> listing;     // the folder shown, listed too long
  std::optional<std::filesystem::path> unanswered;  // the folder asked to open in, which did not
                                                    // answer: the chooser opened elsewhere
};
// What the chooser says above its list: "Waiting for “<name>” to answer…" for the folder
// chosen, else for the folder shown; else, as a warning, "“<name>” isn't answering. Its drive
// may be busy or failing."; else nothing.
struct Notice {
  QString text;
  bool warning = false;

  friend bool operator==(const Notice&, const Notice&) = default;
};
Notice notice(const Waits& waits);

// What Return does with the name typed: ".." goes up, a name that ends with "/" opens that
// folder, anything else is chosen.
enum class TypedAction { goUp, open, choose };
TypedAction typedAction(const QString& typed);

// What Tab makes of the name typed, given the completions offered for it (each the typed
// folder part followed by a folder's name): the one folder it names, with a "/" after it; else
// as far as the names it may be agree (in any case, written as the first of them is). `text`
// is empty when Tab completes nothing, `ambiguous` when more than one folder is left.
struct TabCompletion {
  QString text;
  bool ambiguous = false;

  friend bool operator==(const TabCompletion&, const TabCompletion&) = default;
};
TabCompletion tabCompletion(const QString& typed, const QStringList& offered);

// The folder shown in "Look in", in `width` pixels of `metrics`: the whole path when it fits,
// else its last name whole after the path before it shortened in the middle ("/media/…/Day 1").
QString lookInText(const std::filesystem::path& folder, const QFontMetrics& metrics, int width);

// A place in the chooser's list: "Home", else the volume's name; the symbol that tells a card
// from a drive; the folder's path as its tooltip; what it is, for accessibility.
struct PlaceRow {
  QString text;
  QString symbol;  // "house", "sdcard" or "externaldrive"
  QString tooltip;
  QString description;  // "Home", "Card" or "Drive"

  friend bool operator==(const PlaceRow&, const PlaceRow&) = default;
};
PlaceRow placeRow(const FolderPlace& place);

}  // namespace ardentwick::FolderDialogPresenter
