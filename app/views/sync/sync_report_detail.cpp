/*
 * Builds the opened report section of a day and carries out its two buttons. SyncReportDetail asks
 * its presenter for ready texts once, in the constructor, and lays them out as a table of groups,
 * optional lists of end items and warnings, and the buttons. Nothing is refreshed afterwards, so
 * changed data needs a new widget. The buttons go through SyncReportActions, whose desktop version
 * passes them to the PDF opener and the file manager.
 */
#include "app/views/sync/sync_report_detail.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/services/file_manager.h"
#include "app/views/common/report_opening.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/sync/sync_report_detail_presenter.h"

namespace ardentwick {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// A file name that gives way in its middle when the column is narrow.
class MiddleElidedLabel : public QLabel {
 public:
  MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_text(text) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(60);
    // Ignored lets the layout disregard the text's width, so a long name can't force the column
    // wider; the minimum of 60 pixels keeps part of it readable.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel::setText(text);
  }
  QSize sizeHint() const override {
    // Measured from the full name, since QLabel's own hint would measure the text now set, which
    // may already be shortened.
    return {fontMetrics().horizontalAdvance(m_text), QLabel::sizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Shortens m_text, not the label's present text, so letters dropped in a narrow column come
    // back when it widens.
    QLabel::setText(fontMetrics().elidedText(m_text, Qt::ElideMiddle, width()));
    QLabel::resizeEvent(event);
  }

 private:
  QString m_text;
};

}  // namespace

// The file manager and the opener are kept as references and must outlive this object; notOpened
// may be empty.
DesktopSyncReportActions::DesktopSyncReportActions(FileManager& fileManager, DocumentOpener& opener,
                                                   NotOpened notOpened)
    : m_fileManager(fileManager), m_opener(opener), m_notOpened(std::move(notOpened)) {}

void DesktopSyncReportActions::openReport(const std::filesystem::path& pdf) {
  // The opening is tried whether or not a callback was given. A result that isn't empty means the
  // PDF was not opened; without a callback that goes unreported.
  if (!openReports({pdf}, m_opener).empty() && m_notOpened) m_notOpened(pdf);
}

void DesktopSyncReportActions::revealFolder(const std::filesystem::path& folder) {
  m_fileManager.showItems({folder});
}

// The row and the report are read during construction and not kept. The actions are captured by
// reference in the buttons' handlers, so they must outlive this widget.
SyncReportDetail::SyncReportDetail(const SyncRows::DayRow& row, const SyncReport& report,
                                   SyncReportActions& actions, QWidget* parent)
    : QWidget(parent) {
  const SyncReportDetailPresenter::Detail detail = SyncReportDetailPresenter::detail(row, report);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(12);

  auto* table = new QWidget(this);
  table->setObjectName(QStringLiteral("groupsTable"));
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(2);
  const QString headings[] = {QStringLiteral("Timecode"), QStringLiteral("Audio"),
                              QStringLiteral("At end")};
  // Headings take grid columns 1 to 3; column 0 holds the group names and has no heading. Inside
  // this loop, column is a number and hides the layout of that name.
  for (int column = 0; column < 3; ++column) {
    QLabel* heading = plainLabel(headings[column], table);
    heading->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(heading, 0, column + 1, Qt::AlignRight);
  }
  // Row 0 holds the headings, so two groups fill rows 1 and 2.
  int line = 1;
  for (const SyncReportDetailPresenter::GroupLine& group : detail.groups) {
    grid->addWidget(plainLabel(group.name, table), line, 0, Qt::AlignLeft);
    int column = 1;
    // The order must match the headings array: the waveform count stands under "Audio".
    for (const QString& count : {group.timecode, group.waveform, group.atEnd}) {
      QLabel* label = plainLabel(count, table);
      grid->addWidget(label, line, column++, Qt::AlignRight);
    }
    ++line;
  }
  // Column 4 is empty and takes the spare width, which keeps the four filled columns together at
  // the left.
  grid->setColumnStretch(4, 1);
  column->addWidget(table);

  // A day with no end items gets no section at all, so no title stands over an empty list.
  if (!detail.endItems.empty()) {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("endItems"));
    auto* lines = new QVBoxLayout(section);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(sectionTitle(QStringLiteral("At the end of the sequence"), section));
    for (const SyncReportDetailPresenter::EndLine& item : detail.endItems) {
      auto* itemLine = new QHBoxLayout;
      auto* name = new MiddleElidedLabel(item.fileName, section);
      name->setToolTip(item.help);
      QLabel* reason = plainLabel(item.reason, section);
      reason->setForegroundRole(QPalette::PlaceholderText);
      // The name has the stretch and the reason has none, so in a narrow window the name is
      // shortened while the reason keeps its width. The tooltip still gives the name's full text.
      itemLine->addWidget(name, 1, Qt::AlignBaseline);
      itemLine->addWidget(reason, 0, Qt::AlignBaseline);
      lines->addLayout(itemLine);
    }
    column->addWidget(section);
  }

  if (!detail.warnings.empty()) {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("warnings"));
    auto* lines = new QVBoxLayout(section);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(sectionTitle(QStringLiteral("Warnings"), section));
    const QColor orange(0xE6, 0x7E, 0x22);
    for (const QString& warning : detail.warnings) {
      auto* warningLine = new QHBoxLayout;
      auto* icon = new QLabel(section);
      icon->setPixmap(SymbolIcons::pixmap(QStringLiteral("exclamationmark.triangle"), {14, 14},
                                          orange, devicePixelRatioF()));
      QLabel* text = plainLabel(warning, section);
      text->setWordWrap(true);
      QPalette palette = text->palette();
      palette.setColor(QPalette::WindowText, orange);
      text->setPalette(palette);
      // A long warning wraps over several lines; aligning at the top keeps the symbol beside the
      // first.
      warningLine->addWidget(icon, 0, Qt::AlignTop);
      warningLine->addWidget(text, 1);
      lines->addLayout(warningLine);
    }
    column->addWidget(section);
  }

  auto* buttons = new QHBoxLayout;
  auto* showReport = new QPushButton(QStringLiteral("Show Report"), this);
  showReport->setObjectName(QStringLiteral("showReportButton"));
  showReport->setEnabled(detail.showReportEnabled);
  showReport->setToolTip(detail.showReportHelp);
  // The path is copied into the handler because detail is a local that ends with the constructor.
  // The button is disabled without a PDF, and the handler checks the optional again before using
  // it.
  connect(showReport, &QPushButton::clicked, this, [&actions, pdf = detail.reportPDF] {
    if (pdf) actions.openReport(*pdf);
  });
  auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), this);
  reveal->setObjectName(QStringLiteral("revealButton"));
  reveal->setEnabled(detail.revealEnabled);
  reveal->setToolTip(detail.revealHelp);
  // Works as above with the sync folder: its own copy, tested before use.
  connect(reveal, &QPushButton::clicked, this, [&actions, folder = detail.syncFolder] {
    if (folder) actions.revealFolder(*folder);
  });
  buttons->addWidget(showReport);
  buttons->addWidget(reveal);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

}  // namespace ardentwick
