/*
 * Reads the state of the project's drives off the GUI thread and brings it into the model.
 * destinationsAsked gathers what the read needs, readDestinations works from that alone and
 * touches the disks, and applyDestinations puts the result into the model. The steps go through
 * m_work.inOrder, so a report reload queued after a refresh takes its root from what that refresh
 * applied. The set of volume UUIDs has its own mutex, which both its writer and its reader take.
 */
#include "app/model/app_model.h"

#include <algorithm>
#include <exception>

#include "engine/copy/space_check.h"
#include "engine/offload/source_list.h"
#include "engine/platform/files.h"
#include "engine/platform/volumes.h"
#include "engine/sources/destination_names.h"

namespace ardentwick {

// Without a project the answer is empty. readDestinations turns that into an empty result, which
// clears the model's drive lists once applied.
std::optional<AppModel::DestinationsAsked> AppModel::destinationsAsked() const {
  if (!m_project) return std::nullopt;
  DestinationsAsked asked{m_project->roots, m_project->volumes, m_usePreviousDay, {}, {}, {}, {}};
  // Those whose offload has started too: the start check that follows counts them.
  asked.ready = SourceList::toCopy(sources());
  for (const DetectedSource& source : sources()) {
    // A source that has halves is already queued, so it is left out of the overlap test.
    if (!source.halves.empty()) continue;
    asked.unstarted.emplace_back(source.id(), source.volume, source.root, source.cardType,
                                 std::vector<SourceFile>{}, source.kind, source.role);
  }
  // Records and reserved folders serve only to count what resuming cards hold already, so they
  // stay empty when no card is ready.
  if (!asked.ready.empty()) {
    asked.records = borrowedRecords(recorder());
    asked.reserved = m_offload.reserved();
  }
  return asked;
}

AppModel::DestinationsRead AppModel::readDestinations(
    const std::optional<DestinationsAsked>& asked) {
  DestinationsRead read;
  if (!asked) return read;
  std::map<std::filesystem::path, std::string> names = destinationNames(asked->roots);
  read.available = ProjectRoots::available(asked->roots, asked->volumes);
  Volumes volumes;
  for (const std::filesystem::path& root : asked->roots) {
    // Filled for disconnected roots too, so the overlap test below covers every root of the
    // project.
    read.protectedFolders.push_back(ProtectedFolder::of(root, volumes));
    DestinationInfo row;
    row.root = root;
    row.isConnected =
        std::find(read.available.begin(), read.available.end(), root) != read.available.end();
    if (auto name = names.find(root); name != names.end()) {
      row.name = name->second;
    } else {
      row.name = DestinationNames::names({DestinationNames::Place::of(root)}).front();
    }
    // A drive can go between the check for available roots and these calls. A throw then gives 0
    // and the row stays; with two try blocks, a failed capacity doesn't cost the free space.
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
    read.rows.push_back(std::move(row));
  }
  // What the ready cards that resume hold on each drive already needs no room again.
  std::map<std::filesystem::path, std::int64_t> copied;
  if (!asked->ready.empty() && asked->records) {
    copied = OffloadController::alreadyCopied(asked->ready, read.available, *asked->records,
                                              asked->reserved);
  }
  std::vector<SpaceCheck::DestinationRoot> connected;
  // A connected root without an entry in copied counts as holding nothing: if only the first of
  // two roots is listed, with 500 bytes, they go in with 500 and 0.
  for (const DestinationInfo& row : read.rows) {
    if (!row.isConnected) continue;
    auto held = copied.find(row.root);
    connected.push_back({row.root, row.name, held == copied.end() ? 0 : held->second});
  }
  read.spaces = SpaceCheck::destinations(connected);
  read.overlapping = SourceList::overlapping(asked->unstarted, read.protectedFolders);
  if (!read.available.empty()) {
    try {
      read.day = Layout::dayFor(dates::now(), read.available, asked->usePreviousDay);
    } catch (const std::exception&) {
      read.day.reset();  // the days cannot be listed: no day until they can
    }
  }
  return read;
}

// Takes the question at the call itself, in the outer lambda's capture, whereas the overload below
// takes it when its step starts.
void AppModel::refreshDestinations() {
  m_work.inOrder(
      BackgroundWork::Ending::abandonable,
      [asked = destinationsAsked()] {
        return [asked](std::stop_token) { return readDestinations(asked); };
      },
      [this](DestinationsRead read) { applyDestinations(std::move(read)); });
}

// `then` runs after the result is applied, so it can rely on the refreshed drive lists.
void AppModel::refreshDestinations(std::function<void()> then) {
  // What is asked is taken when the step starts: the steps before it may change it.
  m_work.inOrder(
      BackgroundWork::Ending::abandonable,
      [this] {
        return [asked = destinationsAsked()](std::stop_token) { return readDestinations(asked); };
      },
      [this, then = std::move(then)](DestinationsRead read) {
        applyDestinations(std::move(read));
        then();
      });
}

void AppModel::applyDestinations(DestinationsRead read) {
  // The project may have closed during the read. An empty result then clears everything through
  // the same path.
  if (!m_project) read = DestinationsRead{};
  std::set<std::string> uuids;
  // Must come before the moves below, as it still needs read.available. Roots that are not
  // available, or have no volume UUID, add nothing.
  for (const ProtectedFolder& folder : read.protectedFolders) {
    if (folder.volumeUUID && std::find(read.available.begin(), read.available.end(), folder.url) !=
                                 read.available.end()) {
      uuids.insert(*folder.volumeUUID);
    }
  }
  {
    std::lock_guard lock(m_uuidsMutex);
    m_destinationUUIDs = std::move(uuids);
  }
  // These members are set before the two setters run, so whatever the setters call finds them up
  // to date.
  m_availableRoots = std::move(read.available);
  m_protectedFolders = std::move(read.protectedFolders);
  m_destinationSpaces = std::move(read.spaces);
  setDestinationInfo(std::move(read.rows));
  setCurrentDay(std::move(read.day));

  // Those that started meanwhile stay: their copies decide.
  std::set<Uuid> overlapping;
  // The overlaps were found on an earlier list: a source may have left it since, and then source()
  // gives null.
  for (const Uuid& id : read.overlapping) {
    const DetectedSource* listed = source(id);
    if (listed != nullptr && listed->halves.empty()) overlapping.insert(id);
  }
  if (!overlapping.empty()) removeSources(overlapping);
}

// Returns a copy made under the lock, so the caller can go through it without holding the mutex.
std::set<std::string> AppModel::destinationVolumeUUIDs() const {
  std::lock_guard lock(m_uuidsMutex);
  return m_destinationUUIDs;
}

void AppModel::reloadReports() {
  // A step after the drives' read asked before it: the reports come from the first root that
  // read found there, not from what was there before.
  struct Listed {
    std::vector<ReportEntry> reports;
    std::optional<std::filesystem::path> folder;
  };
  m_work.inOrder(
      BackgroundWork::Ending::abandonable,
      [this] {
        return [root = reportsRoot()](std::stop_token) {
          Listed listed;
          // Without a root the empty result is still applied, which clears the list and the
          // folder.
          if (!root) return listed;
          listed.reports = ReportList::list(*root);
          std::filesystem::path folder = Layout::reportsDir(*root);
          if (files::existsNoFollow(folder)) listed.folder = std::move(folder);
          return listed;
        };
      },
      [this](Listed listed) {
        SessionState& state = m_session->state();
        // Both comparisons need the old state, so they come before it is overwritten. The extra
        // signal covers a folder that appears or goes while the list stays equal: when an empty
        // reports folder is made, both lists are empty but the folder changes from none to a path.
        const bool folderChanged = listed.folder != state.reportsFolder;
        const bool reportsSame = listed.reports == state.reports;
        state.reportsFolder = std::move(listed.folder);
        setReports(std::move(listed.reports));
        if (folderChanged && reportsSame) emit reportsChanged();
      });
}

}  // namespace ardentwick
