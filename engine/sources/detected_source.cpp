/*
 * Derives what is shown and allowed for a listed source from its stored state. The names build on
 * one another, from the volume or folder up to the title, while the predicates combine role,
 * connection, scan and queue flags. Nothing derived is cached except the byte total, which
 * setFiles renews with the file list.
 */
#include "engine/sources/detected_source.h"

#include <variant>

#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

std::string lastComponent(const fs::path& path) {
  const fs::path standardized = paths::standardize(path);
  std::string name = standardized.filename().string();
  // For "/" the file name is empty, so the whole path is returned.
  return name.empty() ? standardized.string() : name;
}

}  // namespace

DetectedSource::DetectedSource(Uuid id, std::optional<VolumeInfo> volume, fs::path root,
                               CardType cardType, std::vector<SourceFile> files, MediaKind kind,
                               Role role)
    : volume(std::move(volume)),
      root(std::move(root)),
      cardType(cardType),
      kind(kind),
      role(role),
      m_id(id) {
  // Goes through setFiles so that the byte total matches the list from the start.
  setFiles(std::move(files));
}

void DetectedSource::setFiles(std::vector<SourceFile> files) {
  m_files = std::move(files);
  m_totalBytes = 0;
  for (const SourceFile& file : m_files) m_totalBytes += file.size;
}

std::string DetectedSource::name() const { return volume ? volume->name : lastComponent(root); }

std::string DetectedSource::label() const {
  if (!volume) return lastComponent(root);
  if (paths::standardize(root) == paths::standardize(volume->url)) return volume->name;
  return volume->name + " \u203A " + lastComponent(root);
}

std::string DetectedSource::title() const {
  if (cameraModel) return *cameraModel;
  if (cardType == CardType::unknown) return label();
  return CardTypes::displayName(cardType);
}

std::string DetectedSource::assignmentKey() const {
  // Unlike title(), this does not fall back to the label, so unknown cards without a model share
  // the key "Unknown card".
  return cameraModel ? *cameraModel : CardTypes::displayName(cardType);
}

std::string DetectedSource::groupLabel() const {
  // Role is settled before kind: another drive holding audio is still "Not a card".
  switch (role) {
    case Role::otherDrive:
      return "Not a card";
    case Role::card:
      break;
  }
  if (kind == MediaKind::audio) return "Audio";
  if (!letter) return "No camera chosen";
  return *letter + " Cam";
}

bool DetectedSource::needsCamera() const {
  return role == Role::card && kind == MediaKind::video && !letter;
}

bool DetectedSource::isToCopy() const {
  return role == Role::card && isConnected && halves.empty() && !isAwaitingChoice && !isScanning &&
         !m_files.empty();
}

bool DetectedSource::canEject(const TransferStatus& status) const {
  if (!volume || !isConnected) return false;
  // Verified is enough even with halves listed; the checks below apply only to the ready state.
  if (std::holds_alternative<TransferStatus::Verified>(status.value)) return true;
  return std::holds_alternative<TransferStatus::Ready>(status.value) && halves.empty() &&
         !isAwaitingChoice && !isStarting;
}

}  // namespace ardentwick
