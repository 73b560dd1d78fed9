#include "app/views/common/failure_table.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "app/views/common/view_style.h"

namespace ardentwick {

namespace {

constexpr int kMargin = 16;

QLabel* cell(const QString& text, int maximumLines, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  // Aligned by the labels themselves: an aligned layout item would not wrap its height.
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (maximumLines > 0) {
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maximumLines + 2);
  }
  return label;
}

}  // namespace

FailureTable::FailureTable(const Content& content, QWidget* parent) : QWidget(parent) {
  setFixedWidth(content.width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(10);

  auto* headline = new QLabel(content.headline, this);
  headline->setObjectName(QStringLiteral("failuresHeadline"));
  headline->setFont(ViewStyle::headline(font()));
  column->addWidget(headline);

  auto* grid = new QWidget;
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setHorizontalSpacing(14);
  cells->setVerticalSpacing(8);
  cells->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  const QFont small = ViewStyle::subheadline(font());
  const int columns = static_cast<int>(content.headers.size());
  for (int index = 0; index < columns; ++index) {
    QLabel* header = cell(content.headers[index], 1, small, grid);
    ViewStyle::makeSecondary(header);
    cells->addWidget(header, 0, index);
  }
  auto* divider = new QFrame(grid);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  cells->addWidget(divider, 1, 0, 1, columns);
  std::vector<int> detailWidths(std::max(columns - 2, 0), 0);
  std::vector<QLabel*> problems;
  int row = 1;
  for (const Row& failure : content.rows) {
    ++row;
    // Two lines at most, shortened in the middle: the folder and the name both stay.
    const QFontMetrics metrics(font());
    QLabel* path =
        cell(metrics.elidedText(failure.path, Qt::ElideMiddle, content.pathWidth * 2 - 8), 2,
             font(), grid);
    path->setObjectName(QStringLiteral("failedPath"));
    path->setFixedWidth(content.pathWidth);
    path->setToolTip(failure.path);
    cells->addWidget(path, row, 0);
    int index = 1;
    for (const QString& detail : failure.details) {
      QLabel* label = cell(detail, 2, font(), grid);
      if (index - 1 < static_cast<int>(detailWidths.size())) {
        detailWidths[index - 1] = std::max(detailWidths[index - 1], label->sizeHint().width());
      }
      cells->addWidget(label, row, index++);
    }
    QLabel* problem = cell(failure.problem, 0, font(), grid);
    problem->setObjectName(QStringLiteral("failureReason"));
    ViewStyle::makeSecondary(problem);
    cells->addWidget(problem, row, index);
    problems.push_back(problem);
  }
  cells->setColumnStretch(columns - 1, 1);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("failuresScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The table keeps its own height at the popover's width (problems wrap), so the scroll area
  // never squeezes a row; the area is as tall as the table up to the limit, then it scrolls.
  const int contentWidth =
      content.width - 2 * kMargin - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  grid->setFixedWidth(contentWidth);
  // The problems get what the other columns leave, so each wraps to the lines it needs.
  int problemWidth = contentWidth - content.pathWidth - cells->horizontalSpacing() * (columns - 1);
  for (int index = 0; index < static_cast<int>(detailWidths.size()); ++index) {
    problemWidth -=
        std::max(detailWidths[index], cells->itemAtPosition(0, index + 1)->sizeHint().width());
  }
  for (QLabel* problem : problems) problem->setFixedWidth(std::max(problemWidth, 40));
  grid->adjustSize();
  scroll->setWidget(grid);
  scroll->setFixedHeight(std::min(grid->height(), content.maximumHeight));
  column->addWidget(scroll);

  QLabel* note = cell(content.note, 0, small, this);
  ViewStyle::makeSecondary(note);
  column->addWidget(note);
}

}  // namespace ardentwick
