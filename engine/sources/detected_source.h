#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/media/media_kind.h"
#include "engine/media/source_file.h"
#include "engine/platform/uuid.h"
#include "engine/platform/volume_info.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/card_type.h"

namespace ardentwick {

// A listed card, other drive or added folder, with its scan results and queue bookkeeping.
class DetectedSource {
 public:
  enum class Role { card, otherDrive };

  // Starts with no camera model, no letter, not scanning, no halves, connected, not awaiting a
  // choice and no identity.
  DetectedSource(Uuid id, std::optional<VolumeInfo> volume, std::filesystem::path root,
                 CardType cardType, std::vector<SourceFile> files, MediaKind kind, Role role);

  const Uuid& id() const { return m_id; }

  // The mounted volume the source is on; none for a plain folder.
  std::optional<VolumeInfo> volume;
  // The volume's mount point, or the chosen folder.
  std::filesystem::path root;
  CardType cardType = CardType::unknown;
  std::optional<std::string> cameraModel;

  const std::vector<SourceFile>& files() const { return m_files; }
  // Keeps totalBytes the sum of the files' sizes.
  void setFiles(std::vector<SourceFile> files);
  std::int64_t totalBytes() const { return m_totalBytes; }

  std::optional<std::string> letter;  // "A" to "Z", for a video card
  MediaKind kind = MediaKind::video;
  Role role = Role::card;
  bool isScanning = false;
  std::vector<Uuid> halves;  // queued halves, in queue order
  bool isConnected = true;
  bool isAwaitingChoice = false;  // a duplicate question waits for the user
  // An offload of it has started: its drives are read, its files compared with the record and
  // its halves planned; it is queued, asked about or ready again once that is done.
  bool isStarting = false;
  std::optional<SourceIdentity> identity;

  // The volume's name, else the root folder's name.
  std::string name() const;
  // "SHOOT" for a volume's root, "SHOOT › A001" for a folder below it, "A001" without a volume.
  std::string label() const;
  // The camera model; else the label for an unknown card; else the family's name.
  std::string title() const;
  // The camera model, else the family's name: what a camera letter is remembered under.
  std::string assignmentKey() const;
  // The sidebar group: "Not a card", "Audio", "No camera chosen" or "B Cam".
  std::string groupLabel() const;
  std::size_t fileCount() const { return m_files.size(); }
  bool needsCamera() const;
  bool hasStarted() const { return !halves.empty(); }
  // A connected card with files that is neither scanning, queued nor waiting for an answer:
  // all its bytes are still to copy.
  bool isToCopy() const;
  // To copy, and no offload of it has started: the offload button starts it.
  bool isReady() const { return isToCopy() && !isStarting; }
  // Only a connected volume, and only when verified, or ready with nothing queued, asked or
  // starting.
  bool canEject(const TransferStatus& status) const;

  friend bool operator==(const DetectedSource&, const DetectedSource&) = default;

 private:
  Uuid m_id;
  std::vector<SourceFile> m_files;
  std::int64_t m_totalBytes = 0;
};

}  // namespace ardentwick
