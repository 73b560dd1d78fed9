/*
 * Shows a small confirmation dialog with a headline, a restart hint and a Done button, and ties it
 * to a flag of the model. The binding opens a fresh dialog when the flag turns true and closes it
 * when the flag turns false. However the dialog ends, its finished signal sets the flag back, so
 * the two stay in step.
 */
#include "app/views/sheets/panel_installed_sheet_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <string_view>

#include "app/model/app_model.h"
#include "app/views/common/view_style.h"
#include "engine/sync_output/premiere_panel.h"

namespace ardentwick {

PanelInstalledSheet::PanelInstalledSheet(QWidget* window) : QDialog(window) {
  setObjectName("panelInstalledSheet");
  setWindowTitle(QStringLiteral("Premiere Panel"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  auto* top = new QVBoxLayout;
  top->setSpacing(6);
  QLabel* symbol = ViewStyle::symbol(QStringLiteral("puzzlepiece.extension"),
                                     palette().color(QPalette::Highlight), 40);
  symbol->setObjectName("panelSymbol");
  top->addWidget(symbol, 0, Qt::AlignHCenter);
  top->addSpacing(4);
  auto* headline = new QLabel(QStringLiteral("The Premiere panel is installed."));
  headline->setObjectName("panelHeadline");
  QFont bold = headline->font();
  bold.setBold(true);
  headline->setFont(bold);
  headline->setAlignment(Qt::AlignHCenter);
  top->addWidget(headline);
  constexpr std::string_view restart = PremierePanel::restartText;
  // A string view need not end in a zero, so its length is passed explicitly.
  auto* next =
      new QLabel(QString::fromUtf8(restart.data(), static_cast<qsizetype>(restart.size())));
  next->setObjectName("panelRestartText");
  next->setWordWrap(true);
  next->setAlignment(Qt::AlignHCenter);
  ViewStyle::makeSecondary(next);
  top->addWidget(next);
  column->addLayout(top);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* done = new QPushButton(QStringLiteral("Done"));
  done->setObjectName("doneButton");
  done->setDefault(true);
  ViewStyle::makeProminent(done);
  buttons->addWidget(done);
  column->addLayout(buttons);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

PanelInstalledSheetBinding::PanelInstalledSheetBinding(AppModel& model, QWidget* window)
    : QObject(window), m_model(model), m_window(window) {
  connect(&model, &AppModel::isShowingPanelInstalledChanged, this,
          &PanelInstalledSheetBinding::flagChanged);
  // Covers a flag that was already true before the connection existed.
  flagChanged();
}

void PanelInstalledSheetBinding::flagChanged() {
  if (!m_model.isShowingPanelInstalled()) {
    if (m_sheet) m_sheet->close();
    return;
  }
  // An open dialog is kept, and nothing is opened once the window has been destroyed.
  if (m_sheet || !m_window) return;
  auto* sheet = new PanelInstalledSheet(m_window);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet, &QDialog::finished, this, [this] {
    // Cleared first, since resetting the flag can re-enter flagChanged(), which must not find the
    // finishing dialog.
    m_sheet.clear();
    m_model.setShowingPanelInstalled(false);
  });
  // Stored before open(), so a flag change during opening already finds this dialog.
  m_sheet = sheet;
  sheet->open();
}

}  // namespace ardentwick
