#pragma once

#include <QAction>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdlib>

namespace ardentwick::testing {

// Chooses `action` in the open `menu` as a user would: Down until it is the highlighted entry,
// then Return. False when the keys never reach it (a disabled entry, say).
inline bool chooseWithKeys(QMenu& menu, QAction* action) {
  const auto limit = 2 * menu.actions().size();
  for (qsizetype i = 0; i < limit && menu.activeAction() != action; ++i) {
    QTest::keyClick(&menu, Qt::Key_Down);
  }
  if (action == nullptr || menu.activeAction() != action) return false;
  QTest::keyClick(&menu, Qt::Key_Return);
  return true;
}

// Saves a picture of `widget` as <name>.png in the folder ARDENTWICK_SCREENSHOTS names, if any.
inline void saveScreenshot(QWidget& widget, const char* name) {
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    widget.grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name) +
                       QStringLiteral(".png"));
  }
}

}  // namespace ardentwick::testing
