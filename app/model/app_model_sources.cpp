// Volumes coming and going while a project is open, the sources they and the user add, the
// background probe and scan that fill them in, and the refusals that keep project folders from
// ever being sources.

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "app/model/app_model.h"
#include "app/services/folder_display.h"
#include "engine/media/path_components.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/mount_table.h"
#include "engine/platform/overloaded.h"
#include "engine/platform/paths.h"
#include "engine/sources/camera_model.h"
#include "engine/sources/card_detector.h"
#include "engine/sources/source_probe.h"
#include "engine/sources/source_scanner.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The folder chooser's texts: adding a source folder, narrowing a card to a folder.
constexpr const char* kChooseSourcePrompt = "Add";
constexpr const char* kChooseSourceMessage =
    "Choose a card or folder to offload. It's only read, never changed.";
constexpr const char* kChooseSubfolderPrompt = "Use Folder";

// How many levels and entries the probe of a new volume looks at.
constexpr int kProbeDepth = 4;
constexpr int kProbeEntries = 2000;

bool sameLocation(const fs::path& left, const fs::path& right) {
  return paths::standardize(left) == paths::standardize(right);
}

// Whether a connected source is listed at the volume's mount folder.
bool listsConnected(const std::vector<DetectedSource>& sources, const VolumeInfo& volume) {
  return std::any_of(sources.begin(), sources.end(), [&](const DetectedSource& s) {
    return s.isConnected && s.volume && sameLocation(s.volume->url, volume.url);
  });
}

// A folder can outlive its mount on Linux (a mount folder under /mnt stays when the drive
// goes), so a volume counts as there only while the mount table lists a mount on its folder.
// When the table cannot be read, a folder that exists counts.
bool isMountPoint(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  try {
    const fs::path real = paths::resolveExistingPrefix(paths::standardize(folder));
    std::optional<MountEntry> entry = MountTable::holding(MountTable::read(), real);
    return entry && paths::standardize(entry->mountPoint) == real;
  } catch (const std::exception&) {
    return true;
  }
}

// The root a source had below its old mount point, moved below the new one; the new mount
// point itself when the root did not lie below the old one.
fs::path rebasedRoot(const DetectedSource& source, const fs::path& newMountPoint) {
  std::vector<std::string> mount = paths::components(paths::standardize(source.volume->url));
  std::vector<std::string> root = paths::components(paths::standardize(source.root));
  fs::path rebased = newMountPoint;
  if (root.size() >= mount.size() && std::equal(mount.begin(), mount.end(), root.begin())) {
    for (std::size_t index = mount.size(); index < root.size(); ++index) rebased /= root[index];
  }
  return rebased;
}

// What probing a volume found, and whether the volume was still mounted after.
struct Probed {
  SourceProbe::Verdict verdict;
  bool mounted = false;
  bool overlaps = false;  // the volume holds a project folder or lies inside one: not probed
};

// What a remount check found: the card the volume brings back, and whether the volume was
// still mounted after.
struct Remounted {
  std::optional<Uuid> match;
  bool mounted = false;
};

// What the background scan of a source found.
struct ScanResult {
  CardType type = CardType::unknown;
  std::vector<SourceFile> files;
  std::optional<std::string> model;
  std::optional<SourceIdentity> identity;
};

std::optional<ScanResult> scanSource(const fs::path& root, CardType type) {
  ScanResult result;
  result.identity = SourceIdentity::of(root);
  try {
    result.files = SourceScanner::scan(root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  result.type = type == CardType::unknown ? CardDetector::detect(result.files, root) : type;
  result.model = CameraModel::read(root, result.files, result.type);
  return result;
}

QString quoted(const std::string& name) {
  return QStringLiteral("\u201C") + QString::fromStdString(name) + QStringLiteral("\u201D");
}

}  // namespace

// --- Looking up -------------------------------------------------------------------------------

const DetectedSource* AppModel::source(const Uuid& id) const {
  const std::vector<DetectedSource>& listed = sources();
  auto found = std::find_if(listed.begin(), listed.end(),
                            [&](const DetectedSource& source) { return source.id() == id; });
  return found == listed.end() ? nullptr : &*found;
}

DetectedSource* AppModel::findSource(const Uuid& id) {
  return const_cast<DetectedSource*>(std::as_const(*this).source(id));
}

// --- Volume events ----------------------------------------------------------------------------

void AppModel::volumeMounted(const VolumeInfo& volume) {
  refreshDestinations();
  reloadReports();
  if (!m_session->isOpen()) return;

  auto isVerified = [this](const DetectedSource& source) {
    return std::holds_alternative<TransferStatus::Verified>(m_offload.status(source).value);
  };
  const std::vector<DetectedSource>& listed = sources();
  std::optional<std::size_t> index = SourceList::remountIndex(volume, listed, isVerified);
  if (!index) {
    // A remount check for this mount point decides for itself.
    if (listsConnected(listed, volume) ||
        m_session->state().remountChecks.count(paths::standardize(volume.url)) > 0) {
      return;
    }
    probe(volume);
    return;
  }
  if (volume.uuid) {
    reconnect(listed[*index].id(), volume);
    return;
  }
  // Without a UUID any card of the same name at the same place would pass for the old one, and
  // its files would be resumed into the old card's folder and announced safe to format.
  std::vector<Uuid> candidates;
  for (const DetectedSource& source : listed) {
    if (source.isConnected || !source.volume) continue;
    if (SourceList::remountIndex(volume, {source}, isVerified)) candidates.push_back(source.id());
  }
  checkRemount(candidates, volume);
}

void AppModel::reconnect(const Uuid& id, const VolumeInfo& volume) {
  changeSource(id, [&](DetectedSource& source) {
    if (!sameLocation(source.volume->url, volume.url))
      source.root = rebasedRoot(source, volume.url);
    source.isConnected = true;
    source.volume = volume;
  });
}

void AppModel::checkRemount(const std::vector<Uuid>& candidates, const VolumeInfo& volume) {
  // Each candidate's root on the new mount point and the fingerprints of its halves that have
  // not verified, by kind.
  struct Candidate {
    Uuid id;
    fs::path root;
    MediaKind kind = MediaKind::video;
    std::vector<std::pair<MediaKind, std::string>> fingerprints;
  };
  std::vector<Candidate> expected;
  for (const Uuid& id : candidates) {
    const DetectedSource* listed = source(id);
    Candidate candidate{id, rebasedRoot(*listed, volume.url), listed->kind, {}};
    for (const Uuid& half : listed->halves) {
      const HalfEntry* entry = m_offload.half(half);
      if (entry == nullptr || !entry->card) continue;
      if (entry->state && std::holds_alternative<CardState::Verified>(entry->state->value)) {
        continue;
      }
      const QueuedCard& card = *entry->card;
      candidate.fingerprints.emplace_back(
          card.plan.kind, card.resumeKey.value_or(UnfinishedCards::fingerprint(card.job.files)));
    }
    expected.push_back(std::move(candidate));
  }

  const fs::path mountPoint = paths::standardize(volume.url);
  SessionState& state = m_session->state();
  const std::uint64_t check = ++state.lastRemountCheck;
  state.remountChecks[mountPoint] = check;
  m_work.runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [expected, url = volume.url](std::stop_token stop) {
        // The matching card, if any; none when the volume went meanwhile.
        auto matching = [&]() -> std::optional<Uuid> {
          for (const Candidate& candidate : expected) {
            if (stop.stop_requested()) break;
            std::vector<SourceFile> files;
            try {
              files = SourceScanner::scan(candidate.root);
            } catch (const std::exception&) {
              continue;
            }
            std::vector<CardHalf> halves = CardHalves::split(files, candidate.kind);
            bool matches = std::all_of(
                candidate.fingerprints.begin(), candidate.fingerprints.end(),
                [&](const std::pair<MediaKind, std::string>& wanted) {
                  return std::any_of(halves.begin(), halves.end(), [&](const CardHalf& half) {
                    return half.kind == wanted.first &&
                           UnfinishedCards::fingerprint(half.files) == wanted.second;
                  });
                });
            if (matches) return candidate.id;
          }
          return std::nullopt;
        };
        Remounted remounted{matching(), false};
        remounted.mounted = isMountPoint(url);
        return remounted;
      },
      [this, volume, mountPoint, check](Remounted remounted) {
        std::map<fs::path, std::uint64_t>& checks = m_session->state().remountChecks;
        auto pending = checks.find(mountPoint);
        if (pending == checks.end() || pending->second != check) return;
        checks.erase(pending);
        if (!remounted.mounted) return;
        const std::optional<Uuid>& match = remounted.match;
        if (match) {
          const DetectedSource* listed = source(*match);
          if (listed && !listed->isConnected && listed->volume &&
              !std::holds_alternative<TransferStatus::Verified>(m_offload.status(*listed).value)) {
            reconnect(*match, volume);
            return;
          }
        }
        if (!listsConnected(sources(), volume)) probe(volume);
      });
}

void AppModel::volumeUnmounted(const fs::path& url) {
  const fs::path path = paths::standardize(url);
  m_session->state().remountChecks.erase(path);
  std::vector<Uuid> affected;
  std::set<Uuid> unstarted;
  for (const DetectedSource& source : sources()) {
    if (!source.isConnected || !source.volume || paths::standardize(source.volume->url) != path) {
      continue;
    }
    affected.push_back(source.id());
    if (!source.hasStarted()) unstarted.insert(source.id());
  }
  removeSources(unstarted);
  for (const Uuid& id : affected) {
    changeSource(id, [](DetectedSource& source) { source.isConnected = false; });
  }
  // Other drives come and go on a machine all day: the project's drives are read again only
  // when the volume held a source (the space figure counts the ready cards) or a project root.
  // Compared by name alone: the GUI thread does not ask the drives.
  auto holds = [&](const fs::path& root) {
    const fs::path standard = paths::standardize(root);
    return std::mismatch(path.begin(), path.end(), standard.begin(), standard.end()).first ==
           path.end();
  };
  const bool heldARoot =
      m_project && std::any_of(m_project->roots.begin(), m_project->roots.end(), holds);
  if (affected.empty() && !heldARoot) return;
  refreshDestinations();
  reloadReports();
  m_proxies.refreshEarlier();
}

void AppModel::removeSources(const std::set<Uuid>& ids) {
  if (ids.empty()) return;
  change(m_session->state().sources, &AppModel::sourcesChanged,
         [&](std::vector<DetectedSource>& listed) {
           std::erase_if(listed, [&](const DetectedSource& s) { return ids.count(s.id()) > 0; });
         });
  if (pickerSource() && ids.count(*pickerSource()) > 0) setPickerSource(std::nullopt);
  m_offload.sourcesRemoved(ids);
}

void AppModel::probe(const VolumeInfo& volume) {
  // The project's drives are known once the steps asked before have read them.
  m_work.afterSteps([this, volume] { probeUnprotected(volume); });
}

void AppModel::probeUnprotected(const VolumeInfo& volume) {
  const fs::path root = volume.url;
  const std::vector<ProtectedFolder>& protectedFolders = m_protectedFolders;
  if (volume.uuid && std::any_of(protectedFolders.begin(), protectedFolders.end(),
                                 [&](const ProtectedFolder& folder) {
                                   return folder.volumeUUID == volume.uuid;
                                 })) {
    return;  // a project drive
  }
  m_work.runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [root, projectFolders = protectedUrls()](std::stop_token) {
        Probed probed;
        // Comparing the paths asks the project's drives, which may hang.
        if (SourceGuard::conflict(root, projectFolders)) {
          probed.overlaps = true;
          return probed;
        }
        probed.verdict = SourceProbe::probe(root, kProbeDepth, kProbeEntries);
        probed.mounted = isMountPoint(root);  // the volume may have gone meanwhile
        return probed;
      },
      [this, volume](Probed probed) {
        // The session must still be the one the probe started in, not merely none.
        if (!m_session->isOpen()) return;
        if (probed.overlaps || !probed.mounted) return;
        const SourceProbe::Verdict& verdict = probed.verdict;
        if (listsConnected(sources(), volume)) return;
        DetectedSource added = std::visit(
            Overloaded{
                [&](const SourceProbe::Card& card) {
                  MediaKind kind = CardTypes::mediaKind(card.type) == MediaKind::audio
                                       ? MediaKind::audio
                                       : MediaKind::video;
                  DetectedSource source(Uuid::random(), volume, volume.url, card.type, {}, kind,
                                        DetectedSource::Role::card);
                  source.isScanning = true;
                  return source;
                },
                [&](const SourceProbe::Media&) {
                  DetectedSource source(Uuid::random(), volume, volume.url, CardType::unknown, {},
                                        MediaKind::video, DetectedSource::Role::card);
                  source.isScanning = true;
                  return source;
                },
                [&](const SourceProbe::Other&) {
                  return DetectedSource(Uuid::random(), volume, volume.url, CardType::unknown, {},
                                        MediaKind::video, DetectedSource::Role::otherDrive);
                },
            },
            verdict);
        const Uuid id = added.id();
        const bool scanNow = added.isScanning;
        change(m_session->state().sources, &AppModel::sourcesChanged,
               [&](std::vector<DetectedSource>& listed) { listed.push_back(std::move(added)); });
        if (scanNow) scan(id, false);
      });
}

// --- Refusals ---------------------------------------------------------------------------------

std::vector<fs::path> AppModel::protectedUrls() const {
  std::vector<fs::path> urls;
  for (const ProtectedFolder& folder : protectedFolders()) urls.push_back(folder.url);
  return urls;
}

std::string AppModel::rowDriveName(const SourceOverlap& overlap) const {
  std::string name;
  for (const DestinationInfo& info : m_destinationInfo) {
    if (info.root == overlap.projectFolder) name = info.name;
  }
  return name.empty() ? overlap.driveName : name;
}

void AppModel::refuseOverlap(const std::string& name, const SourceOverlap& overlap) {
  const QString drive = QString::fromStdString(rowDriveName(overlap));
  setPresentedError(PresentedError(
      quoted(name) + QStringLiteral(" can't be offloaded."),
      (overlap.holds ? QStringLiteral("It holds this project's folder on ")
                     : QStringLiteral("It is part of this project's folder on ")) +
          drive + QStringLiteral(". Choose a card or a folder outside the project.")));
}

void AppModel::refuseOverlap(const DetectedSource& source, const SourceOverlap& overlap) {
  const std::string drive = rowDriveName(overlap);
  setPresentedError(PresentedError(quoted(source.label()) + QStringLiteral(" can't be offloaded."),
                                   QStringLiteral("This project has a folder on the same drive (") +
                                       QString::fromStdString(drive) +
                                       QStringLiteral("). Nothing is ever copied onto a card.")));
}

// --- Adding and scanning ----------------------------------------------------------------------

void AppModel::addSourceFolder(const fs::path& url) {
  // The folder is looked at off the GUI thread, since a hung drive never answers. Each folder
  // is added on its own once it has been looked at, so a folder on a hung drive holds no other;
  // one whose session ended meanwhile goes with that session.
  m_work.runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [url, projectFolders = protectedUrls()](std::stop_token) {
        FolderLooked folder{url, false, std::nullopt, std::nullopt};
        std::error_code error;
        folder.isDirectory = fs::is_directory(url, error);
        if (folder.isDirectory) folder.overlap = SourceOverlap::of(url, projectFolders);
        // Only a folder that is itself a volume's mount point belongs to the volume: an unmount
        // of the volume then takes it off the list.
        if (folder.isDirectory && isMountPoint(url)) folder.volume = VolumeFilter::info(url);
        return folder;
      },
      [this](FolderLooked folder) { addLookedFolder(std::move(folder)); });
}

void AppModel::addLookedFolder(FolderLooked folder) {
  const fs::path& url = folder.url;
  if (!folder.isDirectory) return;
  if (folder.overlap) {
    refuseOverlap(paths::standardize(url).filename().string(), *folder.overlap);
    return;
  }
  for (const DetectedSource& listed : sources()) {
    if (!listed.isConnected || !sameLocation(listed.root, url)) continue;
    if (listed.role == DetectedSource::Role::otherDrive) useAsCard(listed.id());
    return;
  }
  DetectedSource added(Uuid::random(), std::move(folder.volume), url, CardType::unknown, {},
                       MediaKind::video, DetectedSource::Role::card);
  added.isScanning = true;
  const Uuid id = added.id();
  change(m_session->state().sources, &AppModel::sourcesChanged,
         [&](std::vector<DetectedSource>& listed) { listed.push_back(std::move(added)); });
  scan(id, false);
}

void AppModel::chooseSourceFolder() {
  if (m_folderAsker == nullptr) return;
  m_folderAsker->chooseFolder(FolderQuestion{QString::fromUtf8(kChooseSourcePrompt),
                                             QString::fromUtf8(kChooseSourceMessage), std::nullopt},
                              [this](std::optional<fs::path> folder) {
                                if (folder) addSourceFolder(*folder);
                              });
}

void AppModel::removeFromList(const Uuid& id) {
  const DetectedSource* listed = source(id);
  if (listed == nullptr || listed->hasStarted()) return;
  removeSources({id});
}

void AppModel::chooseSubfolder(const Uuid& id) {
  // Whether the source may still be narrowed: asked again once the chooser answers, since
  // the list goes on changing while it is open.
  auto narrowable = [this](const Uuid& sourceId) -> const DetectedSource* {
    const DetectedSource* listed = source(sourceId);
    if (listed == nullptr || listed->hasStarted() || listed->isAwaitingChoice || !listed->volume) {
      return nullptr;
    }
    return listed;
  };
  const DetectedSource* listed = narrowable(id);
  if (listed == nullptr || m_folderAsker == nullptr) return;
  const std::string volumeName = listed->volume->name;
  m_folderAsker->chooseFolder(
      FolderQuestion{QString::fromUtf8(kChooseSubfolderPrompt),
                     QStringLiteral("Choose the folder on ") + quoted(volumeName) +
                         QStringLiteral(" to offload. Its contents keep their structure."),
                     listed->root},
      [this, id, narrowable](std::optional<fs::path> chosen) {
        if (!chosen) return;
        const DetectedSource* current = narrowable(id);
        if (current == nullptr) return;
        // The card may have been put back under another mount folder meanwhile: its volume as
        // it is now decides. Comparing the paths asks the drives: off the GUI thread.
        struct Looked {
          bool onCard = false;
          std::optional<SourceOverlap> overlap;
        };
        m_work.runForSession(
            BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
            [chosen = *chosen, card = current->volume->url,
             projectFolders = protectedUrls()](std::stop_token) {
              Looked looked;
              looked.onCard = PathComponents::contains(card, chosen);
              if (looked.onCard) looked.overlap = SourceOverlap::of(chosen, projectFolders);
              return looked;
            },
            [this, id, narrowable, chosen = *chosen, card = current->volume->url](Looked looked) {
              const DetectedSource* current = narrowable(id);
              if (current == nullptr || current->volume->url != card) return;
              if (!looked.onCard) {
                setPresentedError(PresentedError(
                    QStringLiteral("That folder isn't on ") + quoted(current->volume->name) +
                        QStringLiteral("."),
                    QStringLiteral("Choose a folder on the card, or use Add Source Folder\u2026 "
                                   "for another one.")));
                return;
              }
              if (looked.overlap) {
                refuseOverlap(paths::standardize(chosen).filename().string(), *looked.overlap);
                return;
              }
              changeSource(id, [&](DetectedSource& narrowed) {
                narrowed.root = chosen;
                narrowed.setFiles({});
                narrowed.role = DetectedSource::Role::card;
                narrowed.isScanning = true;
              });
              scan(id, false);
            });
      });
}

void AppModel::useAsCard(const Uuid& id) {
  const DetectedSource* listed = source(id);
  if (listed == nullptr || listed->role != DetectedSource::Role::otherDrive) return;
  changeSource(id, [](DetectedSource& source) {
    source.role = DetectedSource::Role::card;
    source.isScanning = true;
  });
  scan(id, true);
}

void AppModel::scan(const Uuid& id, bool askCamera) {
  const DetectedSource* listed = source(id);
  if (listed == nullptr) return;
  const fs::path root = listed->root;
  const CardType type = listed->cardType;
  // Applied to the same source at the same root only, in whichever session: a source is listed
  // in one session anyway, since ending it empties the list.
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [root, type](std::stop_token) { return scanSource(root, type); },
      [this, id, root, askCamera](std::optional<ScanResult> result) {
        DetectedSource* scanned = findSource(id);
        if (scanned == nullptr || scanned->root != root) return;
        if (!result) {
          const std::string name = scanned->name();
          changeSource(id, [](DetectedSource& source) { source.isScanning = false; });
          setPresentedError(
              PresentedError(quoted(name) + QStringLiteral(" couldn't be read."),
                             QStringLiteral("Check that it's still connected, then try again.")));
          return;
        }
        changeSource(id, [&](DetectedSource& source) {
          source.isScanning = false;
          source.cardType = result->type;
          source.setFiles(std::move(result->files));
          if (result->model) source.cameraModel = result->model;
          source.identity = result->identity;
          if (!source.hasStarted() && !source.letter) {
            source.kind = CardTypes::mediaKind(source.cardType) == MediaKind::audio
                              ? MediaKind::audio
                              : MediaKind::video;
          }
        });
        const DetectedSource* updated = source(id);
        if (updated->needsCamera() && (!updated->files().empty() || askCamera)) {
          setPickerSource(id);
        }
      });
}

// --- Eject ------------------------------------------------------------------------------------

void AppModel::eject(const Uuid& sourceId) {
  const DetectedSource* listed = source(sourceId);
  if (listed == nullptr || !listed->canEject(m_offload.status(*listed)) || !listed->volume) return;
  // The source stays listed: the unmount event takes it off or marks it disconnected.
  m_ejector.eject(
      listed->volume->url, [this, name = listed->name()](std::optional<QString> failure) {
        if (!failure) return;
        setPresentedError(PresentedError(
            QStringLiteral("Couldn't eject ") + QString::fromStdString(name) + QStringLiteral("."),
            *failure));
      });
}

}  // namespace ardentwick
