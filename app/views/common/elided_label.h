#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace ardentwick {

// Text that is shortened with "…" where it does not fit, never cut mid-letter: on one line by
// default, or wrapped at words over at most maximumLines() lines with the last one shortened.
// While it is shortened, its tooltip shows the whole text (above the tooltip set on it, if
// any). Shortened in the middle by default (on the last of several lines too), so both the
// drive and the folder of a long path stay readable; summaries that wrap shorten at the end.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  void setText(const QString& text);
  // Draws in the palette's placeholder colour, as secondary text.
  void setSecondary(bool secondary);
  void setElideMode(Qt::TextElideMode mode);
  // Where the text sits across the width: leading by default.
  void setHorizontalAlignment(Qt::Alignment alignment);
  int maximumLines() const { return m_maximumLines; }
  void setMaximumLines(int lines);

  // The lines drawn at the widget's width now, and whether they leave anything out.
  QStringList shownLines() const { return linesFor(contentsRect().width()); }
  bool isElided() const;
  // What the tooltip shows now.
  QString toolTipShown() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return m_maximumLines > 1; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text laid out at this width; `elided` says whether something was left out.
  QStringList linesFor(int width, bool* elided = nullptr) const;

  QString m_text;
  bool m_secondary = false;
  Qt::TextElideMode m_mode = Qt::ElideMiddle;
  Qt::Alignment m_alignment = Qt::AlignLeft;
  int m_maximumLines = 1;
};

}  // namespace ardentwick
