/*
 * Shows the project's reports in a table, or a placeholder while there are none, and acts on them.
 * The list comes from AppModel: its reportsChanged signal leads to setReports on the table's model
 * and to the choice of page. Clicks go the other way: the table names the report under a click by
 * its path, the presenter works out which reports that means, and the view opens them or shows the
 * menu. Selections pass in and out as paths, so callers do not depend on row numbers.
 */
#include "app/views/reports/reports_tab_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStackedLayout>

#include <utility>

#include "app/model/app_model.h"
#include "app/services/document_opener.h"
#include "app/services/file_manager.h"
#include "app/views/common/content_placeholder.h"
#include "app/views/common/menu_builder.h"
#include "app/views/common/not_opened_alert.h"
#include "app/views/common/report_opening.h"
#include "app/views/reports/report_list_model.h"
#include "app/views/reports/reports_tab_presenter.h"

namespace ardentwick {

namespace {

namespace Tab = ReportsTab;

}  // namespace

// Beside the rows indexAt gives an invalid index, so `clicked` stays empty and the view shows no
// menu. A menu asked for from the keyboard has no useful pointer position, hence the current
// index.
void ReportTable::contextMenuEvent(QContextMenuEvent* event) {
  QModelIndex index;
  if (event->reason() == QContextMenuEvent::Mouse) {
    index = indexAt(event->pos());
  } else if (selectionModel() != nullptr) {
    index = selectionModel()->currentIndex();
  }
  std::optional<std::filesystem::path> clicked;
  if (index.isValid()) clicked = ReportListModel::path(index);
  emit contextMenuWanted(clicked, event->globalPos());
  // Accepted so that the event does not go on to the parent widget.
  event->accept();
}

ReportsTabView::ReportsTabView(AppModel& model, Services services, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_fileManager(services.fileManager),
      m_opener(services.opener) {
  setObjectName(QStringLiteral("reportsTab"));

  m_pages = new QStackedLayout(this);
  m_placeholder = new ContentPlaceholder(QString::fromUtf8(Tab::kEmptySymbol),
                                         QString::fromUtf8(Tab::kEmptyTitle),
                                         QString::fromUtf8(Tab::kEmptyDescription), this);
  m_placeholder->setObjectName(QStringLiteral("reportsPlaceholder"));
  // The placeholder is page 0 and the table, added further down, page 1; reportsChanged() picks
  // the page by these numbers.
  m_pages->addWidget(m_placeholder);

  m_list = new ReportListModel({}, this);
  m_table = new ReportTable(this);
  m_table->setObjectName(QStringLiteral("reportTable"));
  // The table gets its selection model, and its header gets its sections, only once a model is
  // set. The section loop and the selectionChanged connection below must therefore come after this
  // line.
  m_table->setModel(m_list);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_table->setSortingEnabled(false);
  m_table->setShowGrid(false);
  m_table->setAlternatingRowColors(true);
  m_table->setWordWrap(false);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* header = m_table->horizontalHeader();
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  for (int section = 0; section < Tab::kColumnCount; ++section) {
    const Tab::ColumnLook look = Tab::column(static_cast<Tab::Column>(section));
    header->setSectionResizeMode(section, QHeaderView::Interactive);
    header->resizeSection(section, look.idealWidth);
  }
  header->setMinimumSectionSize(Tab::column(Tab::Column::size).minimumWidth);
  // The card column takes what is left, never less than its minimum.
  header->setSectionResizeMode(static_cast<int>(Tab::Column::card), QHeaderView::Stretch);
  m_pages->addWidget(m_table);

  connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    open(Tab::actedOn(selection(), ReportListModel::path(index)));
  });
  connect(m_table, &ReportTable::contextMenuWanted, this,
          [this](const std::optional<std::filesystem::path>& clicked, const QPoint& at) {
            showContextMenu(clicked, at);
          });
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ReportsTabView::selectionChanged);
  connect(&m_model, &AppModel::reportsChanged, this, &ReportsTabView::reportsChanged);
  // The signal tells of later changes only, so the first fill is done by hand.
  reportsChanged();
}

ReportsTabView::~ReportsTabView() = default;

void ReportsTabView::reportsChanged() {
  m_list->setReports(m_model.reports());
  m_pages->setCurrentIndex(m_model.reports().empty() ? 0 : 1);
}

std::set<std::filesystem::path> ReportsTabView::selection() const {
  std::set<std::filesystem::path> selected;
  // selectedRows() gives the rows selected in all their columns. Row-wise selection by the user
  // and the full-width ranges of setSelection() both meet that.
  for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
    selected.insert(ReportListModel::path(index));
  }
  return selected;
}

// The ranges are gathered first and applied in one call, so listeners hear of one change and not
// one per report. Paths that are not listed are passed over; an empty set, or one with no listed
// report, clears the selection.
void ReportsTabView::setSelection(const std::set<std::filesystem::path>& reports) {
  QItemSelection rows;
  for (const std::filesystem::path& report : reports) {
    if (std::optional<int> row = m_list->row(report)) {
      rows.select(m_list->index(*row, 0), m_list->index(*row, Tab::kColumnCount - 1));
    }
  }
  m_table->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
}

// The opening is tried for the whole list first, so one alert can name everything that failed.
void ReportsTabView::open(const std::vector<std::filesystem::path>& reports) {
  const std::vector<std::filesystem::path> notOpened = openReports(reports, m_opener);
  if (!notOpened.empty()) NotOpenedAlert::show(this, NotOpenedAlert::reportsNotOpened(notOpened));
}

QMenu* ReportsTabView::showContextMenu(const std::optional<std::filesystem::path>& clicked,
                                       const QPoint& globalPosition) {
  const std::vector<std::filesystem::path> reports = Tab::actedOn(selection(), clicked);
  const std::vector<Tab::MenuEntry> entries = Tab::menu(reports);
  if (entries.empty()) return nullptr;
  QMenu* menu = MenuBuilder::build<Tab::MenuAction>(
      this, QStringLiteral("reportMenu"), entries,
      [](Tab::MenuAction action) {
        return action == Tab::MenuAction::open ? QStringLiteral("openAction")
                                               : QStringLiteral("showInFileManagerAction");
      },
      [this, reports](Tab::MenuAction action) {
        switch (action) {
          case Tab::MenuAction::open:
            open(reports);
            break;
          case Tab::MenuAction::showInFileManager:
            m_fileManager.showItems(reports);
            break;
        }
      });
  // popup() returns at once, without waiting for a choice, so the caller gets the menu while it is
  // open.
  menu->popup(globalPosition);
  return menu;
}

void ReportsTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The table is filled only in reportsChanged(), so what the reload finds gets there through the
  // model's signal.
  m_model.reloadReports();
}

}  // namespace ardentwick
