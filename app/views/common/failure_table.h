#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace ardentwick {

// What a failure popover lists: a headline, a table of one row per failed item (its path, any
// details, the problem) that scrolls past `maximumHeight`, and a note below.
//
// Object names: failuresHeadline, failuresScroll, failedPath, failureReason.
class FailureTable : public QWidget {
  Q_OBJECT

 public:
  struct Row {
    QString path;
    QStringList details;  // one per column between the path and the problem
    QString problem;
  };
  struct Content {
    QString headline;
    QStringList headers;  // the path's, the details', the problem's
    std::vector<Row> rows;
    QString note;
    int width = 0;
    int pathWidth = 0;
    int maximumHeight = 0;
  };

  explicit FailureTable(const Content& content, QWidget* parent = nullptr);
};

}  // namespace ardentwick
