/*
 * Turns the bytes left to copy and the drives' state into the footer's text and a warning flag,
 * which is set exactly when a shortfall was found.
 */
#include "app/views/project_window/footer_bar_presenter.h"

#include "engine/offload/transfer_text.h"

namespace ardentwick::FooterBar {

Summary summary(std::int64_t bytesToCopy, const std::vector<DestinationInfo>& destinations,
                const std::vector<DestinationSpace>& spaces) {
  std::vector<Shortfall> shortfalls;
  if (bytesToCopy >= 1) shortfalls = SpaceCheck::shortfalls(bytesToCopy, spaces);
  std::vector<std::string> names;
  for (const DestinationInfo& info : destinations) {
    // Drives that aren't connected go unnamed.
    if (info.isConnected) names.push_back(info.name);
  }
  return Summary{TransferText::footer(bytesToCopy, names, shortfalls), !shortfalls.empty()};
}

}  // namespace ardentwick::FooterBar
