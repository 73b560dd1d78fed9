#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/model/model_values.h"
#include "app/views/common/popover.h"
#include "app/views/common/project_window_operations.h"
#include "app/views/sidebar/sidebar_rows_presenter.h"
#include "engine/sources/detected_source.h"

class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

namespace ardentwick {

class AppModel;
class CardIcon;
class ElidedLabel;

// The two-part bar of a destination row: the used space, then the bytes waiting to be copied,
// over a capsule track.
//
// Object name: capacityBar.
class CapacityBar : public QWidget {
  Q_OBJECT

 public:
  explicit CapacityBar(QWidget* parent = nullptr);

  void setCapacity(const SidebarRows::Capacity& capacity);
  const SidebarRows::Capacity& capacity() const { return m_capacity; }
  // The accessibility value, "<n> percent".
  QString value() const { return SidebarRows::capacityValue(m_capacity); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SidebarRows::Capacity m_capacity;
};

// Runs one row action through the model: the row's source looked up again when it is run.
void runRowAction(AppModel& model, const ProjectWindowOperations& operations, const Uuid& source,
                  SidebarRows::Action action);
// Fills the menu with the entries; each runs its action for the source.
void fillRowMenu(QMenu& menu, AppModel& model, const ProjectWindowOperations& operations,
                 const Uuid& source, const std::vector<SidebarRows::MenuEntry>& entries);

// One card or folder: its icon, name and group, its status mark and eject button, the context
// menu of its actions, and the camera picker in a popover at its trailing edge while the
// model's picker names it.
//
// Object names: cardRow, cardName, cardDetail, scanningIndicator, statusMark, ejectButton,
// cameraPickerPopup.
class SidebarCardRow : public QWidget {
  Q_OBJECT

 public:
  using MakePicker = std::function<QWidget*(const Uuid& source, QWidget* parent)>;

  SidebarCardRow(AppModel& model, const ProjectWindowOperations& operations, MakePicker makePicker,
                 const DetectedSource& source, QWidget* parent = nullptr);
  ~SidebarCardRow() override;

  const Uuid& sourceId() const { return m_id; }
  void setSource(const DetectedSource& source);
  const SidebarRows::CardRow& presentation() const { return m_row; }
  // The context menu as it would open now.
  std::vector<SidebarRows::MenuEntry> menuNow() const;
  Popover* pickerPopup() const { return m_popup; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void pickerChanged();

  AppModel& m_model;
  const ProjectWindowOperations& m_operations;
  MakePicker m_makePicker;
  Uuid m_id;
  SidebarRows::CardRow m_row;
  CardIcon* m_icon;
  ElidedLabel* m_name;
  ElidedLabel* m_detail;
  QProgressBar* m_scanning;
  QLabel* m_mark;
  QToolButton* m_eject;
  QPointer<Popover> m_popup;
};

// One detected drive that is not a card, with the actions that make it a card or a
// destination, in its "…" menu and its context menu.
//
// Object names: otherDriveRow, driveName, driveDetail, driveMenuButton.
class OtherDriveRow : public QWidget {
  Q_OBJECT

 public:
  OtherDriveRow(AppModel& model, const ProjectWindowOperations& operations,
                const DetectedSource& source, QWidget* parent = nullptr);

  const Uuid& sourceId() const { return m_id; }
  void setSource(const DetectedSource& source);
  // The actions as they would open now.
  std::vector<SidebarRows::MenuEntry> actionsNow() const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  AppModel& m_model;
  const ProjectWindowOperations& m_operations;
  Uuid m_id;
  ElidedLabel* m_name;
  QToolButton* m_menuButton;
};

// One of the project's drives: connected or not, its free space and the capacity bar.
//
// Object names: destinationRow, destinationSymbol, destinationName, destinationDetail,
// capacityBar.
class DestinationRow : public QWidget {
  Q_OBJECT

 public:
  DestinationRow(const DestinationInfo& info, std::int64_t queuedBytes, QWidget* parent = nullptr);

  void setInfo(const DestinationInfo& info, std::int64_t queuedBytes);
  const SidebarRows::DestinationRow& presentation() const { return m_row; }

 private:
  SidebarRows::DestinationRow m_row;
  QLabel* m_symbol;
  ElidedLabel* m_name;
  ElidedLabel* m_detail;
  CapacityBar* m_bar;
};

// One recent project: its name shortened at the end where the sidebar is too narrow for it, and
// then whole in its tooltip above the tooltip set on it, so the name never widens the sidebar
// past its pane and the rows above keep their controls in sight.
//
// Object name: recentButton.
class RecentProjectButton : public QPushButton {
  Q_OBJECT

 public:
  RecentProjectButton(const QIcon& icon, const QString& title, QWidget* parent = nullptr);

  const QString& title() const { return m_title; }
  // The tooltip shown below the whole name while the name is shortened.
  void setHelp(const QString& help);
  bool isElided() const { return text() != m_title; }

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The button's width besides its text: the icon, the spacing and the padding.
  int chromeWidth() const;
  void fit();

  QString m_title;
  QString m_help;
};

}  // namespace ardentwick
