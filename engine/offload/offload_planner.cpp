/*
 * Decides which folder a card gets on each drive. plan() settles the group name and the day and
 * builds one group folder for each project root, while replan() takes those folders back out of an
 * earlier plan; both then let planInGroup choose one card number for all drives. The functions
 * here create no folder themselves, so a folder promised to another card must be passed in
 * reserved to keep two plans apart.
 */
#include "engine/offload/offload_planner.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace fs = std::filesystem;

PlanError::PlanError(Kind kind, std::string group, std::string message)
    : Error(std::move(message)), m_kind(kind), m_group(std::move(group)) {}

PlanError PlanError::missingCameraLetter() {
  return PlanError(Kind::missingCameraLetter, {}, "No camera letter was chosen for the card");
}

PlanError PlanError::unsafeGroupName(std::string group) {
  // Only the message is made valid UTF-8; the error keeps the name's own bytes. The message must
  // be built first, because the name is moved away in the next statement.
  std::string message = "\u201C" + unicode::toValidUtf8(group) + "\u201D can't be a folder name";
  return PlanError(Kind::unsafeGroupName, std::move(group), std::move(message));
}

namespace OffloadPlanner {

namespace {

// Two spellings of one path that differ in letter case get the same key, so a promise made under
// either one holds for both.
std::string reservedKey(const fs::path& folder) {
  return unicode::lowercased(paths::standardize(folder).string());
}

CardPlan planInGroup(const Layout::DayFolder& day, const std::string& group,
                     const std::vector<fs::path>& groupFolders, MediaKind kind,
                     const std::set<fs::path>& reserved) {
  std::set<std::string> reservedKeys;
  for (const fs::path& folder : reserved) reservedKeys.insert(reservedKey(folder));

  std::int64_t number = Layout::nextCardNumber(groupFolders);
  // One number for every drive: raise it while its folder is promised on any of them.
  auto reservedSomewhere = [&](std::int64_t candidate) {
    std::string name = Layout::cardFolderName(candidate);
    return std::any_of(groupFolders.begin(), groupFolders.end(), [&](const fs::path& folder) {
      return reservedKeys.count(reservedKey(folder / name)) > 0;
    });
  };
  // If the search starts at 3 and that folder is reserved on one drive of two, both drives get 4.
  // The reserved set is finite, so a free number ends the loop unless the range runs out first.
  while (reservedSomewhere(number)) {
    // Tested before the increment, since adding one to the largest signed value is undefined
    // behaviour.
    if (number == std::numeric_limits<std::int64_t>::max()) {
      throw NoNextNumber(Layout::cardFolderName(number));
    }
    ++number;
  }

  std::string cardFolderName = Layout::cardFolderName(number);
  std::vector<fs::path> destinations;
  destinations.reserve(groupFolders.size());
  // The destinations keep the order of the group folders, and so that of the project roots in
  // plan().
  for (const fs::path& folder : groupFolders) destinations.push_back(folder / cardFolderName);
  return CardPlan(day, group, cardFolderName, std::move(destinations), kind);
}

}  // namespace

std::string groupFolderName(MediaKind kind, const std::optional<std::string>& cameraLetter,
                            const std::optional<std::string>& audioTag) {
  // A letter read off a drive's project record could hold "/" or "..": the group folder
  // must stay one component below its day.
  std::string group;
  switch (kind) {
    case MediaKind::audio:
      group = Layout::audioFolderName(audioTag.value_or("Other"));
      break;
    case MediaKind::video:
    case MediaKind::photo:
      // Without a letter there is no plan, whereas a missing audio tag falls back to "Other".
      if (!cameraLetter) throw PlanError::missingCameraLetter();
      group = Layout::cameraFolderName(*cameraLetter);
      break;
  }
  // Tests the finished folder name, which covers the audio tag as well as the letter.
  if (!paths::isSafeComponent(group)) throw PlanError::unsafeGroupName(group);
  return group;
}

CardPlan plan(const std::vector<fs::path>& projectRoots, MediaKind kind,
              const std::optional<std::string>& cameraLetter,
              const std::optional<std::string>& audioTag, Date date, bool usePreviousDay,
              const std::set<fs::path>& reserved) {
  // Comes first so that a missing letter or an unsafe name throws before the day is worked out.
  std::string group = groupFolderName(kind, cameraLetter, audioTag);

  Layout::DayFolder day = Layout::dayFor(date, projectRoots, usePreviousDay);
  std::vector<fs::path> groupFolders;
  groupFolders.reserve(projectRoots.size());
  for (const fs::path& root : projectRoots) {
    groupFolders.push_back(Layout::capturedRoot(root, kind) / day.name() / group);
  }
  return planInGroup(day, group, groupFolders, kind, reserved);
}

// Keeps the day, group and kind of the old plan and chooses the number anew, so the result can be
// the old number again if its folder is still free.
CardPlan replan(const CardPlan& plan, const std::set<fs::path>& reserved) {
  std::vector<fs::path> groupFolders;
  groupFolders.reserve(plan.destinations.size());
  for (const fs::path& destination : plan.destinations) {
    // Standardized first because parent_path() only cuts after the last slash: for "A-Cam/Card03/"
    // it would give "A-Cam/Card03" and not the group folder.
    groupFolders.push_back(paths::standardize(destination).parent_path());
  }
  return planInGroup(plan.day, plan.groupFolderName, groupFolders, plan.kind, reserved);
}

}  // namespace OffloadPlanner
}  // namespace ardentwick
