#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

namespace ardentwick {

class AppModel;

// The confirmation shown after the editor panel was installed: what to do next in the editor,
// and "Done". Window-modal over the window.
class PanelInstalledSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;

  explicit PanelInstalledSheet(QWidget* window);
};

// Shows the sheet over the window while the model's isShowingPanelInstalled is true, and sets
// the flag back to false when the sheet closes in any way.
class PanelInstalledSheetBinding : public QObject {
  Q_OBJECT

 public:
  PanelInstalledSheetBinding(AppModel& model, QWidget* window);

  PanelInstalledSheet* sheet() const { return m_sheet; }

 private:
  void flagChanged();

  AppModel& m_model;
  QPointer<QWidget> m_window;
  QPointer<PanelInstalledSheet> m_sheet;
};

}  // namespace ardentwick
