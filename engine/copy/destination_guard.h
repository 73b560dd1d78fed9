#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"
#include "engine/platform/mount_table.h"

namespace ardentwick {

// Watches the destination card folders of one run: which drive each lives on, whether that
// drive is still there, and which folders the run may create. A pulled drive must never turn
// into folders or copies on the disk that held its mount point, so every folder is created
// only below a folder that still lies on the drive seen when the run began, and nothing at or
// above a card folder's project root (five components up) is ever created. Below the project
// root no link is ever followed: folders are opened and made one component at a time with
// O_NOFOLLOW, and a link (or a file) where the day, group or card folder belongs blocks that
// drive, whose files then fail.
//
// Used by one run's worker thread only.
class DestinationGuard {
 public:
  // A folder whose fsync failed for a reason other than "not supported".
  struct FolderSyncFailure {
    int destination;
    std::filesystem::path folder;
    int error;
  };

  DestinationGuard(const CopyJob& job, FileCalls& calls, std::filesystem::path mountTable,
                   std::function<void(const std::filesystem::path&)> folderCreated);

  // Records every card folder's nearest existing folder (its anchor), that folder's device
  // and its mount. Throws destinationDisconnected for a card folder whose project root is
  // missing: its drive is not there.
  void start();

  bool isReady(int index) const { return m_ready.count(index) != 0; }
  // A link or a file stands where a folder above the card's files belongs.
  bool isBlocked(int index) const { return m_blocked.count(index) != 0; }
  // The card folder's project root, five components up.
  const std::filesystem::path& projectRoot(int index) const {
    return m_roots[static_cast<size_t>(index)];
  }
  // The card folder exists, or the anchor does when the card folder is not made yet, on the
  // device and mount seen at the start; otherwise throws destinationDisconnected.
  void checkDest(int index) const;
  // Makes the card folder ready before its first file. False when it cannot take files.
  // Throws destinationDisconnected or destinationExists.
  bool prepareFolder(int index);
  // Creates the folders between the ready card folder and `folder` (inside it). False when
  // one of them cannot be made, or is a link or a file.
  bool makeFolders(int index, const std::filesystem::path& folder);
  // No link or file stands where a folder between the card folder and `folder` (inside it)
  // belongs; missing folders are fine.
  bool reachableWithoutLinks(int index, const std::filesystem::path& folder) const;
  // Whether an open descriptor lies on the drive the card folder was on at the start.
  bool onDrive(int index, int fd) const;

  // A name was renamed into (or out of) `folder`: the folder is synced before the result.
  void noteRename(int index, const std::filesystem::path& folder);
  // fsyncs every folder that received a rename and the parent of every folder the run made,
  // deepest first. File systems that cannot sync folders are logged and pass.
  std::vector<FolderSyncFailure> syncFolders();

  // After a cancellation: removes the card folders this run made, with the empty folders
  // inside them, wherever they hold no files.
  void removeMadeFolders();
  // rmdir of every folder below `folder`, deepest first, then of `folder`; files stay.
  void removeEmptyFolders(const std::filesystem::path& folder);

 private:
  // A folder opened (and made when missing) inside an open folder.
  struct Entered {
    UniqueFd fd;           // empty when it could not be made or opened
    bool created = false;  // made by this call
    int error = 0;         // why it could not be opened
  };

  std::string standardPath(int index) const;
  bool isOwnFolder(int index) const;
  // Makes `name` inside `parent` when missing and opens it without following a link. Throws
  // destinationDisconnected when it lies on another device, after removing it if it was made.
  Entered enterFolder(int index, int parent, const std::string& name,
                      const std::filesystem::path& path);
  // Blocks the destination: `path` is a link or a file where a folder belongs.
  void block(int index, const std::filesystem::path& path);
  void noteCreated(int index, const std::filesystem::path& folder);
  bool mountPresent(int mountId) const;
  // The mount table, read again only when the kernel marked a change since the last reading
  // (or every time, for a table that cannot mark them); nothing when it cannot be read.
  const std::optional<std::vector<MountEntry>>& mountTable() const;
  std::optional<int> mountOf(const std::filesystem::path& path) const;

  const CopyJob& m_job;
  FileCalls& m_calls;
  std::filesystem::path m_mountTable;
  std::function<void(const std::filesystem::path&)> m_folderCreated;

  std::vector<std::filesystem::path> m_roots;
  std::vector<std::filesystem::path> m_anchors;
  std::vector<UniqueFd> m_folders;  // the anchor, or the card folder once it is ready
  std::vector<dev_t> m_devices;
  std::vector<std::optional<int>> m_mounts;  // mount ids in the mount table
  mutable UniqueFd m_tableWatch;             // open on the mount table, polled for changes
  mutable bool m_tableNotifies = false;
  mutable std::optional<std::vector<MountEntry>> m_table;
  std::set<int> m_ready;
  std::set<int> m_blocked;
  std::set<int> m_madeHere;
  std::vector<std::set<std::filesystem::path>> m_toSync;  // per destination
};

}  // namespace ardentwick
