/*
 * Turns the outcome of a record save into one alert text. Sentences are gathered in a fixed order:
 * the copied footage, each failed drive with its reason, each silent drive, the drives that hold
 * the record, and what happens next. They are joined with spaces at the end, so each has to be
 * complete with its own full stop. A catch-up outcome words the failures differently and leaves
 * out the footage and the holders.
 */
#include "app/model/record_save_alert.h"

#include <QStringList>

#include <cerrno>
#include <system_error>

namespace ardentwick {

namespace fs = std::filesystem;

namespace RecordSaveAlert {

namespace {

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), bytes.size()); }

QString quoted(const std::string& name) {
  return QStringLiteral("\u201C") + text(name) + QStringLiteral("\u201D");
}

// "“A”", "“A” and “B”", "“A”, “B” and “C”".
QString listed(const QStringList& names) {
  // No names give an empty string and one name stands alone; the code below needs at least one
  // name before the last.
  if (names.size() <= 1) return names.join(QString());
  return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
         names.back();
}

}  // namespace

QString problem(int code, const std::string& reason) {
  switch (code) {
    case 0:
      return text(reason);
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("the drive is full");
    case EROFS:
      return QStringLiteral("the drive is read-only");
    case EACCES:
    case EPERM:
      return QStringLiteral("the drive doesn't allow writing to the project's folder");
    case EIO:
      return QStringLiteral("the drive reported a read or write error");
    // A path that no longer exists counts as a lost drive too, not just the device and connection
    // errors.
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case ENOTCONN:
    case ESHUTDOWN:
    case ESTALE:
      return QStringLiteral("the drive was disconnected");
    default:
      break;
  }
  QString system = text(std::generic_category().message(code));
  // The text follows a colon in the middle of a sentence, so "File name too long" becomes "file
  // name too long".
  if (!system.isEmpty()) system[0] = system[0].toLower();
  return system;
}

PresentedError of(const ProjectRecorder::Outcome& outcome,
                  const std::function<std::string(const fs::path&)>& nameOf) {
  // A catch-up saves a record that changed nothing: no card was copied.
  QStringList sentences;
  if (!outcome.catchUp) sentences.push_back(QStringLiteral("The footage was copied."));
  for (std::size_t index = 0; index < outcome.failedRoots.size(); ++index) {
    const fs::path& root = outcome.failedRoots[index];
    // Codes and reasons are matched to roots by index. A missing code counts as 0, which makes
    // problem() use the reason's text.
    const int code = index < outcome.failureCodes.size() ? outcome.failureCodes[index] : 0;
    // The reason without the root it is prefixed with.
    std::string reason = index < outcome.failures.size() ? outcome.failures[index] : std::string();
    const std::string prefix = root.string() + ": ";
    // Strips only at the very start: for root "/Volumes/A", "/Volumes/A: write failed" becomes
    // "write failed", while a reason without the prefix stays whole.
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    QString why = problem(code, reason);
    if (why.isEmpty()) why = QStringLiteral("the drive couldn't be written");
    // System texts and recorder reasons may or may not end in a full stop; this leaves exactly one
    // before the next sentence.
    if (!why.endsWith(QLatin1Char('.'))) why += QLatin1Char('.');
    // Both values go into one arg() call, so a "%2" inside a drive's name is not taken for the
    // placeholder.
    sentences.push_back((outcome.catchUp ? QStringLiteral("The project's record couldn't be "
                                                          "brought up to date on %1: %2")
                                         : QStringLiteral("Its record couldn't be saved on %1: %2"))
                            .arg(quoted(nameOf(root)), why));
  }
  for (const fs::path& root : outcome.unansweredRoots) {
    sentences.push_back(
        QStringLiteral("%1 isn't answering; its record will be brought up to date when it does.")
            .arg(quoted(nameOf(root))));
  }
  QStringList holders;
  for (const fs::path& root : outcome.savedRoots) holders.push_back(quoted(nameOf(root)));
  const bool noneAsked = outcome.failedRoots.empty() && outcome.unansweredRoots.empty();
  if (outcome.catchUp) {
    // The drives that were not behind hold the record already: no holders to name.
  } else if (holders.isEmpty() && noneAsked) {
    sentences.push_back(
        QStringLiteral("None of the project's drives was connected, so no drive "
                       "holds the card's record."));
  } else if (holders.isEmpty()) {
    sentences.push_back(QStringLiteral("No drive holds the card's record."));
  } else {
    // With "A" and "B" saved this reads "“A” and “B” hold the card's record."
    sentences.push_back((holders.size() == 1 ? QStringLiteral("%1 holds the card's record.")
                                             : QStringLiteral("%1 hold the card's record."))
                            .arg(listed(holders)));
  }
  if (noneAsked) {
    sentences.push_back(
        QStringLiteral("Once a project drive is connected, the next card "
                       "recorded saves the record on it."));
  } else if (!outcome.failedRoots.empty()) {
    // When drives only failed to answer, nothing is added here: their own sentences already tell
    // when the record is brought up to date.
    sentences.push_back(outcome.failedRoots.size() == 1
                            ? QStringLiteral("Once that drive can be written again, the next card "
                                             "recorded brings its record up to date.")
                            : QStringLiteral("Once those drives can be written again, the next "
                                             "card recorded brings their records up to date."));
  }
  return PresentedError(QStringLiteral("The offload record couldn't be saved on every drive."),
                        sentences.join(QLatin1Char(' ')));
}

}  // namespace RecordSaveAlert
}  // namespace ardentwick
