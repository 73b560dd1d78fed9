#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "engine/reports/report_list.h"

namespace ardentwick {

// The Reports tab's table: one row per saved report in the model's order (newest first), with
// the columns Date, Card and Size. Rows are keyed by the report's file: a new list inserts and
// removes rows and changes the ones that differ, never resetting the table, so the selection of
// the reports that stay is kept. The date's text is made once per report, not on every paint.
class ReportListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Role {
    PathRole = Qt::UserRole + 1,  // the report's file, as its bytes (QByteArray)
  };
  // The date's text of a report; ReportsTab::dateText unless given.
  using DateText = std::function<QString(Date)>;

  explicit ReportListModel(DateText dateText = {}, QObject* parent = nullptr);

  void setReports(const std::vector<ReportEntry>& reports);
  const std::vector<ReportEntry>& reports() const { return m_reports; }
  // The row of a report; none when it is not listed.
  std::optional<int> row(const std::filesystem::path& report) const;
  static std::filesystem::path path(const QModelIndex& index);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    ReportEntry entry;
    QString date;
    QString card;
    QString size;
  };
  Row makeRow(const ReportEntry& entry) const;
  void reindex();

  DateText m_dateText;
  std::vector<ReportEntry> m_reports;
  std::vector<Row> m_rows;
  QHash<QByteArray, int> m_index;  // the file's bytes → row
};

}  // namespace ardentwick
