#pragma once

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "app/model/asker.h"
#include "app/model/model_values.h"
#include "engine/project/layout.h"
#include "engine/reports/report_list.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {

// The tabs of the project window, in the tab switcher's order. Stored by the text of its
// segment.
enum class MainTab { transfers, proxies, sync, reports };

namespace MainTabs {

inline constexpr std::array<MainTab, 4> kAllCases = {MainTab::transfers, MainTab::proxies,
                                                     MainTab::sync, MainTab::reports};

// "Transfers", "Proxies", "Sync", "Reports".
const char* toRaw(MainTab tab);
// Exactly one of the four texts; anything else is no tab.
std::optional<MainTab> fromRaw(std::string_view raw);

}  // namespace MainTabs

// What the project window shows and decides, computed from the model's values without widgets.
namespace ProjectWindowPresenter {

// Today in the locale with the full weekday, the day of the month and the full month name, no
// year ("Monday, December 14" in English).
QString dateText(const QDate& today, const QLocale& locale);
// The window's subtitle: the date alone, or "Day <n>, " and the date while cards go to a day.
// The date is always today's, also for an earlier day.
QString subtitle(const std::optional<Layout::DayFolder>& day, const QDate& today,
                 const QLocale& locale);

// The toolbar's reveal button, which depends on the tab shown.
struct RevealButton {
  QString title;
  QString symbol;
  QString help;
  bool enabled = false;

  friend bool operator==(const RevealButton&, const RevealButton&) = default;
};
RevealButton revealButton(MainTab tab, bool hasAvailableRoots, bool hasReportsFolder,
                          bool hasSelectedReports);

// The Offload button: enabled exactly while a source is ready, and then prominent.
struct OffloadButton {
  bool enabled = false;
  bool prominent = false;

  friend bool operator==(const OffloadButton&, const OffloadButton&) = default;
};
OffloadButton offloadButton(const std::vector<DetectedSource>& sources);

// What "Show in File Manager" on the Reports tab selects: the selected reports still listed,
// in the list's order; else the reports folder; else nothing.
std::vector<std::filesystem::path> revealedReports(
    const std::vector<ReportEntry>& reports, const std::set<std::filesystem::path>& selected,
    const std::optional<std::filesystem::path>& reportsFolder);

// The pending alert's texts. The duplicate question is a sheet, never an alert.
bool alertShown(const std::optional<PendingAlert>& alert);
QString alertTitle(const std::optional<PendingAlert>& alert);
std::optional<QString> alertMessage(const PendingAlert& alert);

// The alert's buttons in the order the alert lists them.
enum class AlertButton { ok, cancel, offloadToOneDrive };
std::vector<AlertButton> alertButtons(const PendingAlert& alert);
QString buttonTitle(AlertButton button);
// The alert as a question of the asker: the recommended answer first (the default, at the
// trailing end), the cancelling one as the safe answer. Nothing for the duplicate question.
std::optional<Question> alertQuestion(const PendingAlert& alert);
// The button an answer of alertQuestion stands for.
AlertButton answeredButton(const PendingAlert& alert, const Answer& answer);

// The folders a drop hands to the model, in the order dropped: only local file URLs (a web
// link names no folder here).
std::vector<std::filesystem::path> droppedPaths(const QList<QUrl>& urls);

}  // namespace ProjectWindowPresenter
}  // namespace ardentwick
