#include "engine/platform/archive_walk.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ardentwick {

namespace {

constexpr std::size_t kReadStep = 64 * 1024;

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::uint64_t littleEndian(const std::string& bytes, size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

// What the archive's end records say of its directory: where it begins, how long it is, how
// many entries it lists, and where the records that end it begin.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end = 0;
};

// The end record is the last "PK\5\6" within the archive's last 64 KiB and 22 bytes (its
// comment may take 64 KiB); a directory too large for it is described by a 64-bit record that
// a locator just before it points to. Nothing when the archive has none: libarchive answers
// for that.
std::optional<Directory> directoryOf(int fd, std::uint64_t fileSize) {
  constexpr size_t kEndRecord = 22;
  constexpr size_t kLocator = 20;
  constexpr size_t kEndRecord64 = 56;
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEndRecord + 0xFFFF);
  std::string tail(tailSize, '\0');
  if (files::preadFully(fd, tail.data(), tail.size(), fileSize - tailSize) != tail.size()) {
    return std::nullopt;
  }
  size_t at = tail.size() < kEndRecord ? std::string::npos : tail.size() - kEndRecord;
  while (at != std::string::npos && tail.compare(at, 4, "PK\5\6") != 0) {
    at = at == 0 ? std::string::npos : at - 1;
  }
  if (at == std::string::npos) return std::nullopt;
  Directory directory;
  directory.entries = littleEndian(tail, at + 10, 2);
  directory.size = littleEndian(tail, at + 12, 4);
  directory.offset = littleEndian(tail, at + 16, 4);
  directory.end = fileSize - tailSize + at;
  const bool wide =
      directory.entries == 0xFFFF || directory.size == 0xFFFFFFFF || directory.offset == 0xFFFFFFFF;
  if (wide && at >= kLocator && tail.compare(at - kLocator, 4, "PK\6\7") == 0) {
    const std::uint64_t recordAt = littleEndian(tail, at - kLocator + 8, 8);
    std::string record(kEndRecord64, '\0');
    if (files::preadFully(fd, record.data(), record.size(), recordAt) == record.size() &&
        record.compare(0, 4, "PK\6\6") == 0) {
      directory.entries = littleEndian(record, 32, 8);
      directory.size = littleEndian(record, 40, 8);
      directory.offset = littleEndian(record, 48, 8);
      directory.end = recordAt;
    }
  }
  return directory;
}

}  // namespace

ArchiveWalk::ArchiveWalk(const std::filesystem::path& archivePath) : m_path(archivePath) {
  try {
    m_file = files::openRegular(archivePath);
  } catch (const PosixError& error) {
    throw ArchiveWalkError(std::string("cannot open: ") + error.what());
  }
  struct stat info {};
  if (::fstat(m_file.get(), &info) != 0) {
    throw ArchiveWalkError(std::string("cannot open: ") + std::strerror(errno));
  }
  if (std::optional<Directory> directory =
          directoryOf(m_file.get(), static_cast<std::uint64_t>(info.st_size))) {
    if (directory->entries > kMaxEntries) {
      throw ArchiveWalkError("more than " + std::to_string(kMaxEntries) + " entries");
    }
    // Read from where it begins up to the records that end it, whatever size it states.
    const std::uint64_t span =
        directory->offset <= directory->end ? directory->end - directory->offset : 0;
    if (std::max(span, directory->size) > kMaxDirectoryBytes) {
      throw ArchiveWalkError("a directory of more than " + std::to_string(kMaxDirectoryBytes) +
                             " bytes");
    }
  }
  m_reader = archive_read_new();
  if (m_reader == nullptr) throw ArchiveWalkError("out of memory");
  archive_read_support_format_zip(m_reader);
  if (archive_read_open_fd(m_reader, m_file.get(), kReadStep) != ARCHIVE_OK) {
    const std::string reason = lastError();
    archive_read_free(m_reader);
    m_reader = nullptr;
    throw ArchiveWalkError(archivePath.string() + " cannot be opened: " + reason);
  }
}

ArchiveWalk::~ArchiveWalk() {
  if (m_reader != nullptr) archive_read_free(m_reader);
}

std::string ArchiveWalk::lastError() const {
  const char* text = m_reader != nullptr ? archive_error_string(m_reader) : nullptr;
  return text != nullptr ? text : "unknown error";
}

archive_entry* ArchiveWalk::next() {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(m_reader, &entry);
  if (status == ARCHIVE_EOF) return nullptr;
  if (status < ARCHIVE_WARN) throw ArchiveWalkError(lastError());
  if (++m_entries > kMaxEntries) {
    throw ArchiveWalkError("more than " + std::to_string(kMaxEntries) + " entries");
  }
  m_entryEnd = 0;
  m_entryStated.reset();
  if (archive_entry_size_is_set(entry) != 0) {
    m_entryStated = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    m_statedBytes += *m_entryStated;
    if (m_statedBytes > kMaxBytes) {
      throw ArchiveWalkError("entries of more than " + mib(kMaxBytes) + " in all");
    }
  }
  return entry;
}

std::optional<ArchiveWalk::Block> ArchiveWalk::read() {
  Block block;
  la_int64_t offset = 0;
  const int status = archive_read_data_block(m_reader, &block.data, &block.size, &offset);
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status < ARCHIVE_WARN) throw ArchiveWalkError(lastError());
  // Counted before the caller sees it: what the headers stated need not be what comes out. A
  // gap before the block would be written as a hole of that size: it counts too.
  const std::uint64_t end =
      static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + block.size;
  if (end > m_entryEnd) {
    m_readBytes += end - m_entryEnd;
    m_entryEnd = end;
  }
  // Data running past the size the header states is damage; it would go on to whatever the
  // stream inflates to.
  if (m_entryStated && m_entryEnd > *m_entryStated) {
    throw ArchiveWalkError("an entry holding more than its stated " +
                           std::to_string(*m_entryStated) + " bytes");
  }
  if (m_readBytes > kMaxBytes) {
    throw ArchiveWalkError("data of more than " + mib(kMaxBytes) + " in all");
  }
  block.offset = offset;
  return block;
}

}  // namespace ardentwick
