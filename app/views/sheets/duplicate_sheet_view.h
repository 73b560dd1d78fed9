#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

#include "app/views/sheets/duplicate_sheet_presenter.h"
#include "engine/platform/uuid.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {

class AppSettings;

// The duplicate question as a window-modal sheet: the card's icon, the title, where the card
// was backed up before, the counts per half and the answers. It only calls `choose`; it closes
// when its owner closes it (the model moved on), never by itself. Escape answers cancel.
class DuplicateSheetView : public QDialog {
  Q_OBJECT

 public:
  using Choose = std::function<void(DuplicateChoice)>;

  // `source` only gives the icon; without it the sheet shows the "sdcard" symbol.
  DuplicateSheetView(AppSettings& settings, const DetectedSource* source, DuplicatePrompt prompt,
                     Choose choose, QWidget* window);

  const DuplicatePrompt& prompt() const { return m_prompt; }

 public slots:
  // Escape and closing the window: cancel is answered, the sheet stays until its owner acts.
  void reject() override;

 private:
  DuplicatePrompt m_prompt;
  Choose m_choose;
};

}  // namespace ardentwick
