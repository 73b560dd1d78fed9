#pragma once

#include <QString>
#include <QWidget>

namespace ardentwick {

// One line of text, shortened in the middle with "…" when it does not fit, so both the drive
// and the folder of a long path stay readable.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  void setText(const QString& text);
  // Draws in the palette's placeholder colour, as secondary text.
  void setSecondary(bool secondary);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  bool m_secondary = false;
};

}  // namespace ardentwick
