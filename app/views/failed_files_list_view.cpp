/*
 * Lists failed files with their drives and reasons, and can show that list as a popup.
 * FailedFilesListView builds its grid from the files once, so a changed list needs a new view.
 * FailedFilesPopover wraps one such view, opens below an anchor with popUp() and deletes itself
 * when it closes, so it has to be made with new and its pointer dropped once it has closed.
 */
#include "app/views/failed_files_list_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/views/transfer_row_presenter.h"
#include "app/views/view_style.h"

namespace ardentwick {

namespace {

constexpr int kPathWidth = 190;

// Makes a label without a parent; the layout it is added to gives it one. A limit of 0 lines means
// no limit, so a long reason shows in full.
QLabel* cell(const QString& text, int maximumLines, const QFont& font) {
  auto* label = new QLabel(text);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (maximumLines > 0) {
    // With a line spacing of 17 and two lines, the label is cut off at 34 pixels.
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maximumLines);
  }
  return label;
}

QString joined(const std::vector<std::string>& parts) {
  QStringList list;
  for (const std::string& part : parts) list.append(QString::fromStdString(part));
  return list.join(QStringLiteral(", "));
}

}  // namespace

FailedFilesListView::FailedFilesListView(const std::vector<FailedFile>& files, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("failedFilesList"));
  setFixedWidth(TransferRow::kFailedFilesWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* headline =
      new QLabel(QString::fromStdString(TransferRow::failedFilesHeadline(files.size())));
  headline->setObjectName(QStringLiteral("failedFilesHeadline"));
  headline->setFont(ViewStyle::headline(font()));
  column->addWidget(headline);

  auto* grid = new QWidget;
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setHorizontalSpacing(14);
  cells->setVerticalSpacing(8);
  const QFont small = ViewStyle::subheadline(font());
  int row = 0;
  const char* headers[] = {"File", "Drives", "Problem"};
  for (int column = 0; column < 3; ++column) {
    QLabel* header = cell(QString::fromUtf8(headers[column]), 1, small);
    ViewStyle::setTextColor(header, ViewStyle::secondary(this));
    cells->addWidget(header, row, column, Qt::AlignLeft | Qt::AlignTop);
  }
  ++row;
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  // The headers are in row 0 and this line is in row 1, so the files start at row 2.
  cells->addWidget(divider, row++, 0, 1, 3);
  const QFontMetrics metrics(font());
  for (const FailedFile& file : files) {
    const QString path = QString::fromStdString(file.path);
    // Cut in the middle so both the folder and the file name stay readable.
    QLabel* name = cell(metrics.elidedText(path, Qt::ElideMiddle, kPathWidth), 2, font());
    // The path is already cut to the width of one line; wrapping could break it again at a space.
    name->setWordWrap(false);
    name->setToolTip(path);
    name->setFixedWidth(kPathWidth);
    cells->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
    cells->addWidget(cell(joined(file.drives), 2, font()), row, 1, Qt::AlignLeft | Qt::AlignTop);
    QLabel* reason = cell(QString::fromStdString(file.reason), 0, font());
    ViewStyle::setTextColor(reason, ViewStyle::secondary(this));
    cells->addWidget(reason, row, 2, Qt::AlignLeft | Qt::AlignTop);
    ++row;
  }
  cells->setColumnStretch(2, 1);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("failedFilesScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The grid is resized with the viewport, so long reasons wrap and the list grows downwards.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(grid);
  scroll->setMaximumHeight(TransferRow::kFailedFilesMaximumHeight);
  // As tall as the grid up to the limit, so a short list does not scroll at all.
  scroll->setMinimumHeight(
      std::min(grid->sizeHint().height(), TransferRow::kFailedFilesMaximumHeight));
  column->addWidget(scroll);

  auto* note = new QLabel(QString::fromUtf8(TransferRow::kFailedFilesNote));
  note->setFont(small);
  note->setWordWrap(true);
  ViewStyle::setTextColor(note, ViewStyle::secondary(this));
  column->addWidget(note);
}

FailedFilesPopover::FailedFilesPopover(const std::vector<FailedFile>& files, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("failedFilesPopover"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new FailedFilesListView(files, this));
}

void FailedFilesPopover::popUp(QWidget* anchor) {
  adjustSize();
  // A popup is a window of its own, so it is moved in screen coordinates, here to the anchor's
  // lower left corner.
  move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  show();
}

void FailedFilesPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Emitted at every hide, also when a click outside closes the popup without any call from here.
  emit closed();
}

}  // namespace ardentwick
