/*
 * Stores a differing selection before emitting changed(), so that listeners read the new set.
 */
#include "app/views/project_window/project_window_parts.h"

#include <utility>

namespace ardentwick {

void ReportSelection::setSelected(std::set<std::filesystem::path> selected) {
  if (selected == m_selected) return;
  m_selected = std::move(selected);
  emit changed();
}

}  // namespace ardentwick
