#include "app/views/common/folder_dialog_presenter.h"

#include "engine/platform/unicode.h"

namespace ardentwick::FolderDialogPresenter {

namespace fs = std::filesystem;

namespace {

QString shown(const std::string& bytes) {
  return QString::fromStdString(unicode::toValidUtf8(bytes));
}

QString quoted(const fs::path& folder) {
  return QStringLiteral("\u201C") + folderName(folder) + QStringLiteral("\u201D");
}

}  // namespace

QString folderName(const fs::path& folder) {
  const fs::path tidy = folder.lexically_normal();
  const std::string name =
      tidy.has_filename() ? tidy.filename().native() : tidy.parent_path().filename().native();
  return shown(name.empty() ? tidy.native() : name);
}

Notice notice(const Waits& waits) {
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
  if (name.endsWith(QLatin1Char('/'))) return TypedAction::open;
  return TypedAction::choose;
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
