/*
 * Turns the dialog's state into what it shows or does next: display names, the waiting notice, the
 * meaning of typed text, Tab completion, the folder line and the rows of places. The functions
 * work only from their arguments, keep no state between calls and make no file call, so they can
 * run on the GUI thread. File names pass through one conversion to valid text before display.
 */
#include "app/views/common/folder_dialog_presenter.h"

#include <QFontMetrics>

#include "engine/platform/unicode.h"

namespace ardentwick::FolderDialogPresenter {

namespace fs = std::filesystem;

namespace {

// The result is for display only: names with different invalid bytes may look alike, so a folder
// can't be found again from this text.
QString shown(const std::string& bytes) {
  return QString::fromStdString(unicode::toValidUtf8(bytes));
}

QString quoted(const fs::path& folder) {
  return QStringLiteral("\u201C") + folderName(folder) + QStringLiteral("\u201D");
}

}  // namespace

QString folderName(const fs::path& folder) {
  const fs::path tidy = folder.lexically_normal();
  // A path ending in "/" has an empty filename, so "/media/usb/" takes "usb" from its parent path;
  // "/" gives no name either way and is shown whole.
  const std::string name =
      tidy.has_filename() ? tidy.filename().native() : tidy.parent_path().filename().native();
  return shown(name.empty() ? tidy.native() : name);
}

Notice notice(const Waits& waits) {
  // A wait still going on hides the unanswered start folder, and a look is named before a listing.
  if (waits.looking || waits.listing) {
    return {QStringLiteral("Waiting for ") +
                quoted(waits.looking ? *waits.looking : *waits.listing) +
                QStringLiteral(" to answer\u2026"),
            false};
  }
  if (waits.unanswered) {
    return {quoted(*waits.unanswered) +
                QStringLiteral(" isn\u2019t answering. Its drive may be busy or failing."),
            true};
  }
  return {};
}

TypedAction typedAction(const QString& typed) {
  const QString name = typed.trimmed();
  if (name == QStringLiteral("..")) return TypedAction::goUp;
  // "../" is opened as a path, since only a bare ".." goes up.
  if (name.endsWith(QLatin1Char('/'))) return TypedAction::open;
  return TypedAction::choose;
}

TabCompletion tabCompletion(const QString& typed, const QStringList& offered) {
  QStringList matches;
  for (const QString& name : offered) {
    if (name.size() >= typed.size() && name.startsWith(typed, Qt::CaseInsensitive)) {
      matches.append(name);
    }
  }
  if (matches.isEmpty()) return {};
  if (matches.size() == 1) return {matches.front() + QLatin1Char('/'), false};
  // As far as every name agrees, in any case.
  qsizetype common = matches.front().size();
  // Typed "mu" with "Music" and "Museum" offered: common falls from 5 to 3, giving "Mus".
  for (const QString& name : matches) {
    qsizetype same = 0;
    while (same < common && same < name.size() &&
           name.at(same).toCaseFolded() == matches.front().at(same).toCaseFolded()) {
      ++same;
    }
    common = same;
  }
  // Nothing can be added to the typed text, yet several names match, so the flag is still true.
  if (common <= typed.size()) return {QString(), true};
  return {matches.front().left(common), true};
}

QString lookInText(const fs::path& folder, const QFontMetrics& metrics, int width) {
  const QString whole = shown(folder.native());
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  const fs::path tidy = folder.lexically_normal();
  if (!tidy.has_filename() || tidy.parent_path() == tidy) {
    return metrics.elidedText(whole, Qt::ElideMiddle, width);
  }
  const QString name = QLatin1Char('/') + shown(tidy.filename().native());
  const int nameWidth = metrics.horizontalAdvance(name);
  const int ellipsis = metrics.horizontalAdvance(QChar(0x2026));
  if (nameWidth + ellipsis > width) {
    // Too long to be whole: as much of it as fits, its middle left out.
    return metrics.elidedText(name, Qt::ElideMiddle, width);
  }
  const QString before = shown(tidy.parent_path().native());
  // Only the parent path is shortened, keeping the folder's own name readable.
  return metrics.elidedText(before, Qt::ElideMiddle, width - nameWidth) + name;
}

PlaceRow placeRow(const FolderPlace& place) {
  PlaceRow row;
  row.tooltip = shown(place.folder.native());
  switch (place.kind) {
    case FolderPlace::Kind::home:
      row.text = QStringLiteral("Home");
      row.symbol = QStringLiteral("house");
      row.description = QStringLiteral("Home");
      break;
    case FolderPlace::Kind::drive:
      row.text = shown(place.name);
      row.symbol = QStringLiteral("externaldrive");
      row.description = QStringLiteral("Drive");
      break;
    case FolderPlace::Kind::card:
      row.text = shown(place.name);
      row.symbol = QStringLiteral("sdcard");
      row.description = QStringLiteral("Card");
      break;
  }
  return row;
}

}  // namespace ardentwick::FolderDialogPresenter
