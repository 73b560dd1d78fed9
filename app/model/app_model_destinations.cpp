#include "app/model/app_model.h"

#include <algorithm>
#include <exception>

#include "engine/copy/space_check.h"
#include "engine/offload/source_list.h"
#include "engine/platform/volumes.h"
#include "engine/sources/destination_names.h"

namespace ardentwick {

std::map<std::filesystem::path, std::string> AppModel::destinationNames(
    const std::vector<std::filesystem::path>& roots) {
  std::vector<DestinationNames::Place> places;
  Volumes volumes;
  for (const std::filesystem::path& root : roots) {
    places.push_back(DestinationNames::Place::of(root, volumes));
  }
  std::vector<std::string> names = DestinationNames::names(places);
  std::map<std::filesystem::path, std::string> byRoot;
  for (std::size_t index = 0; index < roots.size() && index < names.size(); ++index) {
    byRoot.emplace(roots[index], names[index]);  // a later duplicate keeps the first name
  }
  return byRoot;
}

void AppModel::refreshDestinations() {
  if (!m_project) {
    setDestinationInfo({});
    setCurrentDay(std::nullopt);
    return;
  }
  std::map<std::filesystem::path, std::string> names = destinationNames(m_project->roots);
  const std::vector<std::filesystem::path> available = m_project->availableRoots();
  std::vector<DestinationInfo> rows;
  for (const std::filesystem::path& root : m_project->roots) {
    DestinationInfo row;
    row.root = root;
    row.isConnected = std::find(available.begin(), available.end(), root) != available.end();
    if (auto name = names.find(root); name != names.end()) {
      row.name = name->second;
    } else {
      row.name = DestinationNames::names({DestinationNames::Place::of(root)}).front();
    }
    if (row.isConnected) {
      try {
        row.capacity = Volumes::capacity(root).total;
      } catch (const std::exception&) {
        row.capacity = 0;
      }
      try {
        row.available = SpaceCheck::available(root);
      } catch (const std::exception&) {
        row.available = 0;
      }
    }
    rows.push_back(std::move(row));
  }
  setDestinationInfo(std::move(rows));

  std::optional<Layout::DayFolder> day;
  if (!available.empty()) {
    try {
      day = Layout::dayFor(dates::now(), available, m_usePreviousDay);
    } catch (const std::exception&) {
      day.reset();  // the days cannot be listed: no day until they can
    }
  }
  setCurrentDay(std::move(day));

  std::vector<Uuid> overlapping = SourceList::overlapping(m_sources, protectedFolders());
  if (!overlapping.empty()) removeSources({overlapping.begin(), overlapping.end()});
}

std::set<std::string> AppModel::destinationVolumeUUIDs() const {
  std::set<std::string> uuids;
  if (!m_project) return uuids;
  Volumes volumes;
  for (const std::filesystem::path& root : m_project->availableRoots()) {
    std::optional<Volume> volume = volumes.holding(root);
    if (volume && volume->uuid) uuids.insert(*volume->uuid);
  }
  return uuids;
}

void AppModel::reloadReports() {
  std::optional<std::filesystem::path> root = reportsRoot();
  if (!root) {
    setReports({});
    return;
  }
  runForSession(
      BackgroundWork::Priority::utility,
      [root = *root](std::stop_token) { return ReportList::list(root); },
      [this](std::vector<ReportEntry> reports) { setReports(std::move(reports)); });
}

}  // namespace ardentwick
