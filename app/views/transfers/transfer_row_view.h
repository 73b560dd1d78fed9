#pragma once

#include <QFrame>
#include <QPointer>

#include "app/views/transfers/transfer_row_presenter.h"
#include "engine/platform/uuid.h"

class QLabel;
class QPushButton;

namespace ardentwick {

class CardBadgeView;
class ElidedLabel;
class FailedFilesPopover;

// A bar from 0 to 1 in one colour on a faint track.
class ProgressLine : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressLine(QWidget* parent = nullptr);
  void set(double value, const QColor& color);
  double value() const { return m_value; }
  const QColor& color() const { return m_color; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_value = 0;
  QColor m_color;
};

// One row of the Transfers tab for one listed card. It keeps the id it was made for and its
// own popover flag; everything it shows comes from show(). Clicks go out as signals.
class TransferRowView : public QFrame {
  Q_OBJECT

 public:
  explicit TransferRowView(const Uuid& id, QWidget* parent = nullptr);

  const Uuid& id() const { return m_id; }
  // Changes only the parts whose values differ from the last row shown.
  void present(const TransferRow::Row& row);
  const TransferRow::Row& row() const { return m_row; }

  // The row's own state: the failed-files popover is open.
  bool isShowingFailures() const { return m_isShowingFailures; }
  // Opens the failed-files popover when the failure lists files.
  void showFailures();

 signals:
  void badgeClicked(const ardentwick::Uuid& id);
  void retryClicked(const ardentwick::Uuid& id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeTitles();
  QWidget* makeProgress();
  QWidget* makeStatus();
  void showProgress(const TransferRow::Progress& progress);
  void showTrailing(const TransferRow::Trailing& trailing);

  Uuid m_id;
  TransferRow::Row m_row;
  bool m_shown = false;
  bool m_isShowingFailures = false;
  QPointer<FailedFilesPopover> m_popover;

  CardBadgeView* m_badge = nullptr;
  ElidedLabel* m_title = nullptr;
  ElidedLabel* m_subtitle = nullptr;
  ProgressLine* m_bar = nullptr;
  ElidedLabel* m_leading = nullptr;
  ElidedLabel* m_trailingCaption = nullptr;
  QWidget* m_reportMissing = nullptr;
  ElidedLabel* m_statusText = nullptr;
  QWidget* m_failure = nullptr;
  ElidedLabel* m_failureText = nullptr;
  QPushButton* m_retry = nullptr;
  QWidget* m_safe = nullptr;
};

}  // namespace ardentwick
