/*
 * Converts a sync report and its day's row into the strings, paths and button states that the
 * report section shows. It works on values alone: detail walks the groups, the end items and the
 * warnings in the report's own order and copies each into display form.
 */
#include "app/views/sync/sync_report_detail_presenter.h"

namespace ardentwick::SyncReportDetailPresenter {

namespace {

QString qtext(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

std::vector<std::string> groups(const SyncReport& report) { return report.groupOrder(); }

Detail detail(const SyncRows::DayRow& row, const SyncReport& report) {
  Detail detail;
  for (const std::string& name : groups(report)) {
    // Each name from groupOrder is expected to have an entry in counts; at looks it up without
    // adding one.
    const ReportCounts& counts = report.counts.at(name);
    detail.groups.push_back({qtext(name), QString::number(counts.timecode),
                             QString::number(counts.waveform), QString::number(counts.atEnd)});
  }
  for (const EndItem& item : report.endItems) {
    const std::string::size_type slash = item.file.rfind('/');
    // "/day1/A001.mov" is shown as "A001.mov", and a name without a slash is kept whole. The full
    // path goes along as the help text.
    const std::string name = slash == std::string::npos ? item.file : item.file.substr(slash + 1);
    detail.endItems.push_back(
        {qtext(name), qtext(item.file), QString::fromUtf8(EndReasons::marker(item.reason))});
  }
  for (const std::string& warning : report.warnings) detail.warnings.push_back(qtext(warning));

  detail.reportPDF = row.reportPDF;
  detail.syncFolder = row.syncFolder;
  // Each button is enabled exactly when its path is present.
  detail.showReportEnabled = row.reportPDF.has_value();
  detail.showReportHelp = QStringLiteral("Open the sync report PDF in the default PDF viewer");
  detail.revealEnabled = row.syncFolder.has_value();
  detail.revealHelp = QStringLiteral("Show the day's sync folder in File Manager");
  return detail;
}

}  // namespace ardentwick::SyncReportDetailPresenter
