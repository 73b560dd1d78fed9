#pragma once

#include <QFrame>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/views/transfers/transfers_tab_presenter.h"

class QLabel;

namespace ardentwick {

// A card offloaded earlier: its kind's symbol on a tile, camera and card, day, file count and
// size, and whether every file verified. Its context menu offers "Show in File Manager" when
// `folder` finds the card's folder at the time the menu opens.
class EarlierTransferRowView : public QFrame {
  Q_OBJECT

 public:
  using Folder = std::function<std::optional<std::filesystem::path>()>;
  using Reveal = std::function<void(const std::filesystem::path&)>;

  EarlierTransferRowView(Folder folder, Reveal reveal, QWidget* parent = nullptr);

  void present(const TransfersTab::EarlierRow& row);
  // The entries the context menu would have now.
  QStringList menuEntries() const;
  // What "Show in File Manager" does.
  void showInFileManager() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  Folder m_folder;
  Reveal m_reveal;
  std::optional<TransfersTab::EarlierRow> m_row;
  QLabel* m_icon = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_detail = nullptr;
  QLabel* m_statusIcon = nullptr;
  QLabel* m_status = nullptr;
  bool m_audio = false;
};

// The folder where today's footage goes, as a line of path components with chevrons between.
class PathLineView : public QWidget {
  Q_OBJECT

 public:
  explicit PathLineView(QWidget* parent = nullptr);
  void setComponents(const std::vector<std::string>& components);
  const std::vector<std::string>& components() const { return m_components; }

 private:
  std::vector<std::string> m_components;
};

}  // namespace ardentwick
