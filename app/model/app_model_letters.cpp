// The camera picker's side in the model: the letter it proposes and what choosing a letter or
// the audio option does to a listed source. The letter reaches the project record only when a
// half of the card is recorded.

#include <map>
#include <set>

#include "app/model/app_model.h"
#include "engine/offload/camera_letters.h"

namespace ardentwick {

std::string AppModel::suggestedLetter(const Uuid& id) const {
  const DetectedSource* listed = source(id);
  if (listed == nullptr) return "A";
  if (listed->letter) return *listed->letter;
  std::set<std::string> taken;
  for (const DetectedSource& other : sources()) {
    if (other.id() != id && other.letter) taken.insert(*other.letter);
  }
  static const std::map<std::string, std::string> kNoAssignments;
  const std::map<std::string, std::string>& assignments =
      m_project ? m_project->state.cameraAssignments : kNoAssignments;
  return CameraLetters::suggest(listed->assignmentKey(), assignments, taken);
}

void AppModel::assign(const std::string& letter, const Uuid& id) {
  const DetectedSource* listed = source(id);
  if (listed == nullptr || listed->hasStarted()) return;
  changeSource(id, [&](DetectedSource& source) { source.letter = letter; });
  changeSource(id, [](DetectedSource& source) { source.kind = MediaKind::video; });
  if (pickerSource() == id) setPickerSource(std::nullopt);
}

void AppModel::assignAudio(const Uuid& id) {
  const DetectedSource* listed = source(id);
  if (listed == nullptr || listed->hasStarted() || listed->cardType != CardType::unknown) return;
  changeSource(id, [](DetectedSource& source) { source.letter.reset(); });
  changeSource(id, [](DetectedSource& source) { source.kind = MediaKind::audio; });
  if (pickerSource() == id) setPickerSource(std::nullopt);
}

}  // namespace ardentwick
