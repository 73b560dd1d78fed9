/*
 * Answers the sync's questions about single files and decides what a failed read means for the
 * day. MediaReaders passes its one FileCalls on to the timecode and audio code. SourceCheck uses
 * the same kind of calls to record the device and inode of the day's folders when it is built.
 * Later confirm() test-reads a file and hands a problem to failed(), which first compares the
 * folders with that record. Depending on the outcome, the file is noted as unreadable or an
 * exception ends the run.
 */
#include "engine/sync/sync_readers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/platform/files.h"
#include "engine/project/layout.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/timecode_reader.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr size_t kConfirmBytes = 4096;

// Reads `count` bytes at `offset`, or up to the end of the file; the negated errno on failure.
int readSpan(FileCalls& calls, int fd, size_t count, off_t offset) {
  // The bytes are thrown away; only whether they can be read counts. A short read continues where
  // it stopped, and the end of the file is no failure, so small and empty files pass.
  char buffer[kConfirmBytes];
  size_t done = 0;
  while (done < count) {
    ssize_t got = calls.pread(fd, buffer, std::min(count - done, sizeof buffer),
                              offset + static_cast<off_t>(done));
    if (got < 0) return static_cast<int>(got);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

TimecodeReadResult MediaReaders::readTimecode(const fs::path& file, std::stop_token stop) {
  return TimecodeReader::read(file, m_calls, std::move(stop));
}

MediaFacts MediaReaders::probe(const fs::path& file) {
  // Read in a reader helper: whatever the file's header drives the demuxer to, the sync's own
  // process spends nothing on it.
  std::optional<AssetFacts> asset = AssetProbeJob::probe(file, m_calls);
  if (!asset) return {};
  MediaFacts facts;
  std::optional<double> duration = asset->duration;
  // An absent, infinite, NaN or non-positive length leaves 0, which the session takes as its cue
  // to use the timecode's duration.
  if (duration && std::isfinite(*duration) && *duration > 0) facts.duration = *duration;
  facts.audioChannelCount = asset->audioChannelCount;
  return facts;
}

std::optional<LTCDecoder::Found> MediaReaders::ltcChannel(const fs::path& file,
                                                          std::stop_token stop) {
  return LTCDecoder::ltcChannel(file, std::move(stop), m_calls);
}

AudioSignal MediaReaders::loadSignal(const fs::path& file, const SignalRequest& request,
                                     std::stop_token stop) {
  return AudioLoader::loadSignal(file, request, std::move(stop), m_calls);
}

SourceReadError::SourceReadError(fs::path file, std::string reason)
    : Error("Couldn't read \u201c" + file.string() + "\u201d: " + reason),
      m_file(std::move(file)),
      m_reason(std::move(reason)) {}

// Takes a positive errno; callers negate what FileCalls returned.
SourceReadError SourceReadError::fromErrno(fs::path file, int code) {
  return SourceReadError(std::move(file), std::strerror(code));
}

SourceCheck::SourceCheck(const fs::path& projectRoot, std::string_view day, FileCalls& calls)
    : m_calls(calls) {
  struct stat info {};
  if (int failure = calls.stat(projectRoot.string(), &info); failure != 0) {
    throw SourceReadError::fromErrno(projectRoot, -failure);
  }
  if (!S_ISDIR(info.st_mode)) throw SourceReadError::fromErrno(projectRoot, ENOTDIR);
  m_folders.push_back({projectRoot, info.st_dev, info.st_ino});
  m_devices.push_back(info.st_dev);
  // A captured root or day folder may be a link to another drive; its clips live there.
  for (MediaKind kind : {MediaKind::video, MediaKind::audio}) {
    const fs::path path = Layout::capturedRoot(projectRoot, kind) / std::string(day);
    struct stat folder {};
    // A folder that is missing now is skipped, so a day with only one kind of media is accepted,
    // and confirmDrive won't ask for it later.
    if (calls.stat(path.string(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
    m_folders.push_back({path, folder.st_dev, folder.st_ino});
    if (std::find(m_devices.begin(), m_devices.end(), folder.st_dev) == m_devices.end()) {
      m_devices.push_back(folder.st_dev);
    }
  }
}

std::optional<std::string> SourceCheck::readProblem(const fs::path& file) const {
  const std::string regularOnly = "it is no longer a regular file";
  struct stat info {};
  if (int failure = m_calls.stat(file.string(), &info); failure != 0) {
    return std::strerror(-failure);
  }
  if (!S_ISREG(info.st_mode)) return regularOnly;
  // A path that now leads to a device not seen at the start doesn't count as the day's file.
  if (std::find(m_devices.begin(), m_devices.end(), info.st_dev) == m_devices.end()) {
    return std::strerror(ENODEV);
  }
  // O_NONBLOCK keeps the open from waiting should the path have become a pipe, and O_NOFOLLOW
  // refuses a link in the last part of the path.
  int opened = m_calls.open(file.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (opened < 0) return std::strerror(-opened);
  UniqueFd fd(opened, m_calls);
  struct stat openedInfo {};
  if (int failure = m_calls.fstat(fd.get(), &openedInfo); failure != 0) {
    return std::strerror(-failure);
  }
  // Checked again on the open descriptor, because the path may have been replaced since the first
  // stat.
  if (!S_ISREG(openedInfo.st_mode)) return regularOnly;
  if (int failure = readSpan(m_calls, fd.get(), kConfirmBytes, 0); failure != 0) {
    return std::strerror(-failure);
  }
  // For a file of 10000 bytes the second read begins at 5904; one shorter than 4096 is read from 0
  // again.
  const off_t tail = std::max<off_t>(openedInfo.st_size - static_cast<off_t>(kConfirmBytes), 0);
  if (int failure = readSpan(m_calls, fd.get(), kConfirmBytes, tail); failure != 0) {
    return std::strerror(-failure);
  }
  return std::nullopt;
}

bool SourceCheck::confirm(const fs::path& file) {
  // A file once noted stays unreadable for this object's lifetime and isn't tried again.
  if (m_unreadable.count(file) != 0) return false;
  std::optional<std::string> problem = readProblem(file);
  if (!problem) return true;
  failed(file, std::move(*problem));
  return false;
}

void SourceCheck::failed(const fs::path& file, std::string reason) {
  try {
    confirmDrive();
  } catch (const SourceReadError&) {
    // The clip is the first sign of a drive that went away: the day fails naming it.
    throw SourceReadError(file, std::move(reason));
  }
  m_unreadable.emplace(file, std::move(reason));
}

std::optional<std::string> SourceCheck::unreadable(const fs::path& file) const {
  auto found = m_unreadable.find(file);
  if (found == m_unreadable.end()) return std::nullopt;
  return found->second;
}

void SourceCheck::confirmDrive() const {
  for (const Folder& folder : m_folders) {
    struct stat info {};
    if (int failure = m_calls.stat(folder.path.string(), &info); failure != 0) {
      throw SourceReadError::fromErrno(folder.path, -failure);
    }
    // Being a folder isn't enough: after an unmount, the empty mount point may remain under the
    // same path, but with another device or inode.
    if (!S_ISDIR(info.st_mode) || info.st_dev != folder.device || info.st_ino != folder.inode) {
      throw SourceReadError::fromErrno(folder.path, ENODEV);
    }
  }
}

}  // namespace ardentwick
