#pragma once

#include <QPointer>
#include <QWidget>

namespace ardentwick {

// A popover: its content in a framed bubble with a soft shadow and an arrow pointing at its
// anchor, beside the anchor's trailing edge. It is drawn inside the anchor's window, above
// everything there, so its frame and shadow need no compositing window manager and it never
// leaves the window. It keeps below the top of the list the anchor is in (the toolbar above
// that list stays in sight) and follows the anchor when the window or the list moves it.
//
// A click outside it, or Escape, dismisses it: it hides and says so (dismissed()); hiding it
// otherwise says nothing. Tab moves through its controls only. While it shows, the control that
// had the keyboard gets it back when it hides.
//
// Object name: given by the owner; the bubble's geometry is bubbleRect(), the arrow's tip
// arrowTip(), both in the popover's coordinates.
class Popover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kArrowLength = 10;
  static constexpr int kArrowHalfWidth = 9;
  static constexpr int kShadow = 12;  // room for the shadow around the bubble
  static constexpr int kRadius = 10;
  static constexpr int kInset = 4;  // between the bubble's edge and the content

  // `content` becomes the popover's child. Made hidden; popUp() shows it.
  Popover(QWidget* anchor, QWidget* content);
  ~Popover() override;

  QWidget* anchor() const { return m_anchor; }
  QWidget* content() const { return m_content; }
  // Places it at the anchor, shows it above everything in the window and gives the keyboard to
  // `focus` (the content's first control when none).
  void popUp(QWidget* focus = nullptr);
  QRect bubbleRect() const;
  QPoint arrowTip() const;

 signals:
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void place();
  void dismiss();
  void watchAncestors(bool watch);

  QPointer<QWidget> m_anchor;
  QWidget* m_content;
  QPointer<QWidget> m_focusBefore;
  int m_arrowY = 0;  // the arrow's middle, in this widget's coordinates
  bool m_watching = false;
};

}  // namespace ardentwick
