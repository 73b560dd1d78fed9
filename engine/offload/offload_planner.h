#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "engine/media/media_kind.h"
#include "engine/platform/date.h"
#include "engine/platform/error.h"
#include "engine/project/card_plan.h"

namespace ardentwick {

// A card half that cannot be given a group folder: no camera letter for a video or photo
// half, or a letter or tag that would not make a single safe folder name.
class PlanError : public Error {
 public:
  enum class Kind { missingCameraLetter, unsafeGroupName };

  static PlanError missingCameraLetter();
  static PlanError unsafeGroupName(std::string group);

  Kind kind() const noexcept { return m_kind; }
  // The refused group folder name, for unsafeGroupName.
  const std::string& group() const noexcept { return m_group; }

  friend bool operator==(const PlanError& left, const PlanError& right) {
    return left.m_kind == right.m_kind && left.m_group == right.m_group;
  }

 private:
  PlanError(Kind kind, std::string group, std::string message);

  Kind m_kind;
  std::string m_group;
};

// Decides the day, group and card folder of a card half on every project drive. Reads the
// drives through Layout only and creates nothing.
namespace OffloadPlanner {

// Day from Layout::dayFor; group "<letter>-Cam" for video and photo halves, "Audio-<tag>"
// ("Audio-Other" without a tag) for audio halves; card number one more than the highest on
// any root, raised while its folder on any root is reserved (compared as standardized
// lower-case paths). Throws what Layout throws, and PlanError.
CardPlan plan(const std::vector<std::filesystem::path>& projectRoots, MediaKind kind,
              const std::optional<std::string>& cameraLetter,
              const std::optional<std::string>& audioTag, Date date, bool usePreviousDay,
              const std::set<std::filesystem::path>& reserved);

// The group folder a half of this kind goes to: "<letter>-Cam" for video and photo halves,
// "Audio-<tag>" ("Audio-Other" without a tag) for audio halves. Throws PlanError.
std::string groupFolderName(MediaKind kind, const std::optional<std::string>& cameraLetter,
                            const std::optional<std::string>& audioTag);

// The same day, group and kind with the next usable card number, for a half whose planned
// card folder was taken meanwhile.
CardPlan replan(const CardPlan& plan, const std::set<std::filesystem::path>& reserved);

}  // namespace OffloadPlanner
}  // namespace ardentwick
