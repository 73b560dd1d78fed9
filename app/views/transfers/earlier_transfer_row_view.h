#pragma once

#include <QFrame>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/views/transfers/transfers_tab_presenter.h"

class QLabel;
class QMenu;

namespace ardentwick {

class ElidedLabel;

// A card offloaded earlier: its kind's symbol on a tile, camera and card, day, file count and
// size, and whether every file verified. Its context menu offers "Show in File Manager" when
// `folder` finds the card's folder at the time the menu is asked for; the menu opens once the
// folder is found, which may take as long as the drive takes to answer.
class EarlierTransferRowView : public QFrame {
  Q_OBJECT

 public:
  using Found = std::function<void(std::optional<std::filesystem::path>)>;
  // Looks for the card's folder; `found` gets the answer later, on the GUI thread.
  using Folder = std::function<void(Found found)>;
  using Reveal = std::function<void(const std::filesystem::path&)>;

  EarlierTransferRowView(Folder folder, Reveal reveal, QWidget* parent = nullptr);

  void present(const TransfersTab::EarlierRow& row);
  // Asks for the menu at `globalPosition`: it pops up once the folder is found (as
  // earlierRowMenu with showInFileManagerAction), and not at all when there is none.
  void askForContextMenu(const QPoint& globalPosition);
  // The menu that is open, if any.
  QMenu* contextMenu() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  Folder m_folder;
  Reveal m_reveal;
  QPointer<QMenu> m_menu;
  std::optional<TransfersTab::EarlierRow> m_row;
  QLabel* m_icon = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_detail = nullptr;
  QLabel* m_statusIcon = nullptr;
  QLabel* m_status = nullptr;
  bool m_audio = false;
};

// The folder where today's footage goes, as a line of path components with chevrons between.
// Where the line does not fit, it is shortened in its middle (TransfersTab::pathParts): the day
// folder stays whole as long as anything else can shorten. A shortened component shows its
// whole name in its tooltip.
class PathLineView : public QWidget {
  Q_OBJECT

 public:
  explicit PathLineView(QWidget* parent = nullptr);
  void setComponents(const std::vector<std::string>& components);
  const std::vector<std::string>& components() const { return m_components; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the folder symbol, the components and the chevrons at the width there is.
  void place();
  // The room an ellipsis takes in the components' fonts.
  int least() const;
  // The width of the symbols and the spaces between the items.
  int fixedWidth() const;

  std::vector<std::string> m_components;
  QLabel* m_folder = nullptr;
  std::vector<QLabel*> m_chevrons;
  std::vector<ElidedLabel*> m_labels;
};

}  // namespace ardentwick
