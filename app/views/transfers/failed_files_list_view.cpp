/*
 * Shows the files that failed to verify, as a table inside a popover. The list view turns the
 * failures into a FailureTable::Content once, in its constructor, and keeps no link to the vector.
 * The popover wraps that view; its owner connects to closed() and then calls popUp() with the
 * widget to hang it under.
 */
#include "app/views/transfers/failed_files_list_view.h"

#include <QFrame>
#include <QStringList>
#include <QVBoxLayout>

#include "app/views/common/failure_table.h"
#include "app/views/transfers/transfer_row_presenter.h"

namespace ardentwick {

namespace {

constexpr int kPathWidth = 190;

// Two drives A and B read "A, B"; an empty list gives an empty cell.
QString joined(const std::vector<std::string>& parts) {
  QStringList list;
  for (const std::string& part : parts) list.append(QString::fromStdString(part));
  return list.join(QStringLiteral(", "));
}

}  // namespace

FailedFilesListView::FailedFilesListView(const std::vector<FailedFile>& files, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("failedFilesList"));
  FailureTable::Content content;
  content.headline = QString::fromStdString(TransferRow::failedFilesHeadline(files.size()));
  content.headers = {QStringLiteral("File"), QStringLiteral("Drives"), QStringLiteral("Problem")};
  for (const FailedFile& file : files) {
    // The cells follow the order of the headers above: path, drives, problem.
    content.rows.push_back({QString::fromStdString(file.path),
                            {joined(file.drives)},
                            QString::fromStdString(file.reason)});
  }
  content.note = QString::fromUtf8(TransferRow::kFailedFilesNote);
  content.width = TransferRow::kFailedFilesWidth;
  content.pathWidth = kPathWidth;
  content.maximumHeight = TransferRow::kFailedFilesMaximumHeight;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new FailureTable(content, this));
}

FailedFilesPopover::FailedFilesPopover(const std::vector<FailedFile>& files, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("failedFilesPopover"));
  // The popover is deleted after it closes, so a pointer kept elsewhere must not be used past
  // closed().
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new FailedFilesListView(files, this));
}

void FailedFilesPopover::popUp(QWidget* anchor) {
  // Sizes the popover to its contents before it is shown, so it appears at its final size.
  adjustSize();
  // A popup is a window of its own and moves in screen coordinates, hence the mapping from the
  // anchor's lower left corner.
  move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  show();
}

// Reacting to the hide rather than the close also covers a plain hide(), so the row hears of it
// either way.
void FailedFilesPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  emit closed();
}

}  // namespace ardentwick
