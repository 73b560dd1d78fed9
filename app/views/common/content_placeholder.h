#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace ardentwick {

// The empty state of a tab: a large symbol, a title and a line that says when content comes,
// centred. No buttons.
//
// Object names: placeholderSymbol, placeholderTitle, placeholderDescription.
class ContentPlaceholder : public QWidget {
  Q_OBJECT

 public:
  ContentPlaceholder(const QString& symbol, const QString& title, const QString& description,
                     QWidget* parent = nullptr);

  void setDescription(const QString& description);
  QString title() const;
  QString description() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void draw();

  QString m_symbolName;
  QLabel* m_symbol = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_description = nullptr;
};

}  // namespace ardentwick
