#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/views/proxies/proxy_row_presenter.h"
#include "engine/proxies/proxy_tally.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace ardentwick {

class ElidedLabel;

// The clips whose proxies failed, with why: shown in a popup under the failure label.
//
// Object names: failedClipsList, failuresHeadline, failedClip, failureReason.
class FailedClipsList : public QFrame {
  Q_OBJECT

 public:
  explicit FailedClipsList(const std::vector<ProxyTally::ClipFailure>& failures,
                           QWidget* parent = nullptr);
};

// A proxy status: a symbol and a text in the colour of its role. A failure whose failed clips
// are known is a button that shows them.
//
// Object names: proxyStatus, statusSymbol, statusText, failuresButton; the popup
// failedClipsList.
class ProxyStatusLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ProxyStatusLabel(QWidget* parent = nullptr);

  void setStatus(const ProxyRows::Status& status,
                 std::vector<ProxyTally::ClipFailure> failures = {});
  const ProxyRows::Status& status() const { return m_status; }
  // Opens the list of failed clips; nothing unless the status is such a button.
  void showFailures();
  bool isShowingFailures() const { return m_failures != nullptr && m_failures->isVisible(); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void draw();

  ProxyRows::Status m_status;
  std::vector<ProxyTally::ClipFailure> m_failedClips;
  QLabel* m_symbol = nullptr;
  ElidedLabel* m_text = nullptr;
  QToolButton* m_button = nullptr;
  QPointer<FailedClipsList> m_failures;
};

// What a row does: each action calls one model operation.
struct ProxyRowActions {
  std::function<void()> makeProxies;
  // Asked when the menu opens; answers the card's proxy folder when it exists, later.
  std::function<void(std::function<void(std::optional<std::filesystem::path>)>)> proxyFolder;
  std::function<void(const std::filesystem::path& folder)> reveal;
};

// One card of the Proxies tab: its icon, title and detail, progress and status, and "Make
// Proxies" while it is offered; right-clicking opens its menu.
//
// Object names: proxyRow, rowTitle, rowDetail, rowProgress, proxyStatus, makeProxiesButton;
// the menu proxyRowMenu with makeProxiesAction and showInFileManagerAction.
class ProxyRowView : public QFrame {
  Q_OBJECT

 public:
  // Takes the icon tile (48 × 48).
  ProxyRowView(QWidget* icon, ProxyRowActions actions, QWidget* parent = nullptr);

  void setRow(const ProxyRows::Row& row, std::vector<ProxyTally::ClipFailure> failures = {});
  const ProxyRows::Row& row() const { return m_row; }
  ProxyStatusLabel* statusLabel() const { return m_status; }

  // Asks for the proxy folder, then shows the context menu.
  void askContextMenu(const QPoint& globalPosition);
  // The context menu at a global position, with "Show in File Manager" for a folder; it
  // deletes itself when closed.
  QMenu* showContextMenu(const QPoint& globalPosition,
                         const std::optional<std::filesystem::path>& folder);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void drawBar();

  ProxyRowActions m_actions;
  ProxyRows::Row m_row;
  ElidedLabel* m_title = nullptr;
  ElidedLabel* m_detail = nullptr;
  QProgressBar* m_bar = nullptr;
  QWidget* m_barSpace = nullptr;
  ProxyStatusLabel* m_status = nullptr;
  QPushButton* m_make = nullptr;
};

// A 48 × 48 tile with a symbol in the accent colour on the faintest shade of it.
class SymbolTile : public QWidget {
  Q_OBJECT

 public:
  explicit SymbolTile(QString symbol, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_symbol;
};

}  // namespace ardentwick
