#include "engine/platform/archive_walk.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

namespace ardentwick {

namespace {

constexpr std::size_t kReadStep = 64 * 1024;

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

ArchiveWalk::ArchiveWalk(const std::filesystem::path& archivePath) : m_path(archivePath) {
  try {
    m_file = files::openRegular(archivePath);
  } catch (const PosixError& error) {
    throw ArchiveWalkError(std::string("cannot open: ") + error.what());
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
