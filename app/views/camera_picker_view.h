#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "app/views/camera_picker_presenter.h"
#include "engine/sources/detected_source.h"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace ardentwick {

class AppModel;

// The content of the camera picker's popover: the question, the source line, the Video/Audio
// control for cards of unknown type, one round button per letter and "+", and the confirm
// button, the default: Return presses it wherever the keyboard is in the picker (Space presses
// the control that has it). Tab goes through the controls in the order they are shown. The
// popover around it belongs to the sidebar's card row.
class CameraPickerView : public QWidget {
  Q_OBJECT

 public:
  using Suggest = std::function<std::string()>;
  using Send = std::function<void(const CameraPicker::Answer&)>;

  // `suggest` proposes the letter when the picker appears; `send` passes the answer on.
  CameraPickerView(const DetectedSource& source, Suggest suggest, Send send,
                   QWidget* parent = nullptr);
  const CameraPicker::State& state() const { return m_state; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void render();
  void confirm();

  MediaKind m_initialKind;  // the source's kind as listed when the picker was made
  Suggest m_suggest;
  Send m_send;
  CameraPicker::State m_state;
  QWidget* m_kind = nullptr;
  QPushButton* m_video = nullptr;
  QPushButton* m_audio = nullptr;
  QWidget* m_letterRow = nullptr;
  QHBoxLayout* m_letters = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_confirm = nullptr;
};

}  // namespace ardentwick
