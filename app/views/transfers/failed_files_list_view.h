#pragma once

#include <QFrame>

#include <vector>

#include "engine/sources/failed_file.h"

namespace ardentwick {

// The list of files that didn't verify on every drive: a headline, a grid of file, drives and
// problem that scrolls past 260 points, and what Retry does.
class FailedFilesListView : public QWidget {
  Q_OBJECT

 public:
  explicit FailedFilesListView(const std::vector<FailedFile>& files, QWidget* parent = nullptr);
};

// The popover that holds the list, closed by a click outside it or Escape; closed() tells the
// row its flag is down again.
class FailedFilesPopover : public QFrame {
  Q_OBJECT

 public:
  explicit FailedFilesPopover(const std::vector<FailedFile>& files, QWidget* parent);
  // Below the anchor, its leading edge at the anchor's.
  void popUp(QWidget* anchor);

 signals:
  void closed();

 protected:
  void hideEvent(QHideEvent* event) override;
};

}  // namespace ardentwick
