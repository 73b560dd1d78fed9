/*
 * Computes the project window's texts, button states and alert choices from plain values, without
 * widgets or stored state. An alert goes out and comes back through a pair of functions:
 * alertQuestion() builds the question from the title, message and buttons, and answeredButton()
 * turns the answer's index back into a button. Both reverse the order of alertButtons(), so a
 * change to that order in one has to be made in the other.
 */
#include "app/views/project_window/project_window_presenter.h"

#include <QDateTime>
#include <QTime>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <type_traits>
#include <variant>

#include "engine/offload/source_list.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace MainTabs {

const char* toRaw(MainTab tab) {
  switch (tab) {
    case MainTab::transfers:
      return "Transfers";
    case MainTab::proxies:
      return "Proxies";
    case MainTab::sync:
      return "Sync";
    case MainTab::reports:
      return "Reports";
  }
  return "Transfers";
}

std::optional<MainTab> fromRaw(std::string_view raw) {
  for (MainTab tab : kAllCases) {
    // Comparing with toRaw() keeps both directions in step. Case counts: "transfers" matches no
    // tab.
    if (raw == toRaw(tab)) return tab;
  }
  return std::nullopt;
}

}  // namespace MainTabs

namespace ProjectWindowPresenter {

QString dateText(const QDate& today, const QLocale& locale) {
  // The locale arranges the three fields itself; Qt has no skeletons, ICU has.
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale icuLocale(locale.name().toUtf8().constData());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icuLocale, status));
  if (U_SUCCESS(status)) {
    // The skeleton only names the fields: full weekday, day number, full month. Their order in it
    // has no effect on the result.
    icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(u"EEEEdMMMM"), status);
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    // ICU calls do nothing once status holds a failure, so this one check covers the pattern as
    // well as the formatter.
    if (U_SUCCESS(status)) {
      // Noon local time: the same calendar day in the formatter's time zone.
      QDateTime noon(today, QTime(12, 0));
      icu::UnicodeString text;
      format.format(static_cast<UDate>(noon.toMSecsSinceEpoch()), text);
      // Both classes hold UTF-16. The length is passed because the buffer need not end in a zero,
      // and QString copies the text before the ICU string goes away.
      return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    }
  }
  // Reached when an ICU step fails: the names still follow the locale, but the order is fixed as
  // weekday, day, month.
  return locale.toString(today, QStringLiteral("dddd d MMMM"));
}

QString subtitle(const std::optional<Layout::DayFolder>& day, const QDate& today,
                 const QLocale& locale) {
  QString date = dateText(today, locale);
  if (!day) return date;
  return QStringLiteral("Day %1, %2").arg(day->index).arg(date);
}

// Each folder flag counts on its own tabs only: hasReportsFolder on Reports, hasAvailableRoots on
// the other three. A selection changes the help text alone; without a reports folder the button
// stays disabled.
RevealButton revealButton(MainTab tab, bool hasAvailableRoots, bool hasReportsFolder,
                          bool hasSelectedReports) {
  if (tab != MainTab::reports) {
    return RevealButton{QStringLiteral("Reveal in File Manager"), QStringLiteral("folder"),
                        QStringLiteral("Show today's footage folder in File Manager"),
                        hasAvailableRoots};
  }
  return RevealButton{QStringLiteral("Show in File Manager"), QStringLiteral("folder"),
                      hasSelectedReports
                          ? QStringLiteral("Show the selected reports in File Manager")
                          : QStringLiteral("Show the reports folder in File Manager"),
                      hasReportsFolder};
}

OffloadButton offloadButton(const std::vector<DetectedSource>& sources) {
  bool ready = !SourceList::ready(sources).empty();
  return OffloadButton{ready, ready};
}

std::vector<fs::path> revealedReports(const std::vector<ReportEntry>& reports,
                                      const std::set<fs::path>& selected,
                                      const std::optional<fs::path>& folder) {
  std::vector<fs::path> chosen;
  // Walking the list and not the selection gives the list's order and drops files no longer
  // listed: a list of 1, 2, 3 with 3, 1 and 4 selected gives 1, 3.
  for (const ReportEntry& entry : reports) {
    if (selected.count(entry.url) != 0) chosen.push_back(entry.url);
  }
  if (!chosen.empty()) return chosen;
  if (folder) return {*folder};
  return {};
}

bool alertShown(const std::optional<PendingAlert>& alert) {
  return alert && !std::holds_alternative<PendingAlert::Duplicates>(alert->value);
}

QString alertTitle(const std::optional<PendingAlert>& alert) {
  if (!alert) return {};
  return std::visit(
      [](const auto& value) -> QString {
        using Kind = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Kind, PendingAlert::InsufficientSpace>) {
          return QStringLiteral("There isn't enough space to start.");
        } else if constexpr (std::is_same_v<Kind, PendingAlert::SingleDrive>) {
          return QStringLiteral("You're only backing up to one drive. Are you sure?");
        } else if constexpr (std::is_same_v<Kind, PendingAlert::NoDestinations>) {
          return QStringLiteral("Connect a destination drive.");
        } else {
          // The duplicate question ends here, with no title.
          return QString();
        }
      },
      alert->value);
}

std::optional<QString> alertMessage(const PendingAlert& alert) {
  if (const auto* space = std::get_if<PendingAlert::InsufficientSpace>(&alert.value)) {
    QStringList lines;
    for (const Shortfall& shortfall : space->shortfalls) {
      lines.append(QString::fromStdString(shortfall.message()));
    }
    return lines.join(QLatin1Char('\n'));
  }
  if (std::holds_alternative<PendingAlert::NoDestinations>(alert.value)) {
    return QStringLiteral("None of this project's drives are connected.");
  }
  return std::nullopt;
}

// The first entry also stands for an answer without a valid button (see answeredButton()), so an
// alert with a choice has to start with the cancelling one.
std::vector<AlertButton> alertButtons(const PendingAlert& alert) {
  if (std::holds_alternative<PendingAlert::Duplicates>(alert.value)) return {};
  if (std::holds_alternative<PendingAlert::SingleDrive>(alert.value)) {
    return {AlertButton::cancel, AlertButton::offloadToOneDrive};
  }
  return {AlertButton::ok};
}

QString buttonTitle(AlertButton button) {
  switch (button) {
    case AlertButton::ok:
      return QStringLiteral("OK");
    case AlertButton::cancel:
      return QStringLiteral("Cancel");
    case AlertButton::offloadToOneDrive:
      return QStringLiteral("Offload to One Drive");
  }
  return {};
}

std::optional<Question> alertQuestion(const PendingAlert& alert) {
  // This also keeps out the duplicate question, whose empty button list would make safeButton -1.
  if (!alertShown(alert)) return std::nullopt;
  Question question;
  question.title = alertTitle(alert);
  question.message = alertMessage(alert).value_or(QString());
  // The question dialog puts its first button, the default, at the trailing end: the
  // recommended answer goes first, the cancelling one is what Escape answers.
  std::vector<AlertButton> buttons = alertButtons(alert);
  for (auto button = buttons.rbegin(); button != buttons.rend(); ++button) {
    question.buttons.append(buttonTitle(*button));
  }
  // The cancelling button is last after the reversal. For the single-drive question, "Offload to
  // One Drive" is 0 and "Cancel" is 1, so safeButton is 2 - 1 = 1.
  question.safeButton = static_cast<int>(buttons.size()) - 1;
  return question;
}

AlertButton answeredButton(const PendingAlert& alert, const Answer& answer) {
  std::vector<AlertButton> buttons = alertButtons(alert);
  int count = static_cast<int>(buttons.size());
  // front() needs a non-empty list, so the duplicate question must not be passed in.
  if (answer.button < 0 || answer.button >= count) return buttons.front();
  // Undoes the reversal of alertQuestion(): with two buttons, answer 0 gives index 2 - 1 - 0 = 1,
  // offloadToOneDrive, and answer 1 gives index 0, cancel.
  return buttons[static_cast<std::size_t>(count - 1 - answer.button)];
}

std::vector<fs::path> droppedPaths(const QList<QUrl>& urls) {
  std::vector<fs::path> paths;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    // A file URL naming another machine is no local folder.
    QString host = url.host();
    // No host and "localhost" both mean this machine.
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
      continue;
    }
    // The path's own bytes: Linux names need not be UTF-8.
    QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty()) continue;
    paths.emplace_back(bytes.toStdString());
  }
  return paths;
}

}  // namespace ProjectWindowPresenter
}  // namespace ardentwick
