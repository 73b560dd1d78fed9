#include "engine/proxies/proxy_mono_labels.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/media/iso_boxes.h"
#include "engine/proxies/proxy_maker.h"

namespace ardentwick::ProxyMonoLabels {

namespace {

// A movie box at most this large is labelled again; a proxy's is a few hundred kilobytes.
constexpr std::uint64_t kLargestMovieBox = 64 * 1024 * 1024;

// The 'chan' box of a sample entry saying Mono: version and flags, the Mono layout tag,
// no bitmap, no channel descriptions.
const std::string kMonoChannelBox(
    "\0\0\0\x18"
    "chan"
    "\0\0\0\0"
    "\0\x64\0\x01"
    "\0\0\0\0"
    "\0\0\0\0",
    24);

// The size of the box at `offset` of `bytes`, when it has a 32-bit size and ends by `end`.
std::optional<std::uint64_t> boxAt(const std::string& bytes, size_t offset, size_t end) {
  if (offset > end || end > bytes.size()) return std::nullopt;
  std::optional<IsoBoxes::Header> header = IsoBoxes::header(
      std::as_bytes(std::span(bytes).subspan(offset, end - offset)), end - offset, false);
  if (!header || header->headerLength != 8) return std::nullopt;
  return header->size;
}

void addToSize(std::string& bytes, size_t offset, std::uint32_t added) {
  std::uint32_t size = 0;
  for (size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[offset + i]);
  size += added;
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(size >> (24 - 8 * i));
}

// Offsets of the children of the box at `offset` (its body starting `skip` bytes in) with a
// type, in order.
std::vector<size_t> childrenOf(const std::string& bytes, size_t offset, size_t skip,
                               std::string_view type) {
  std::vector<size_t> found;
  std::optional<std::uint64_t> size = boxAt(bytes, offset, bytes.size());
  if (!size) return found;
  const size_t end = offset + *size;
  size_t at = offset + 8 + skip;
  while (at + 8 <= end) {
    std::optional<std::uint64_t> child = boxAt(bytes, at, end);
    if (!child) break;
    if (bytes.compare(at + 4, 4, type) == 0) found.push_back(at);
    at += *child;
  }
  return found;
}

}  // namespace

std::optional<std::string> withMonoLabels(std::string moov, const std::vector<bool>& mono) {
  struct Insertion {
    std::vector<size_t> boxes;  // the boxes that grow, outermost first
    size_t at;                  // where the 'chan' box goes
  };
  std::vector<Insertion> insertions;
  size_t sound = 0;
  for (size_t trak : childrenOf(moov, 0, 0, "trak")) {
    std::vector<size_t> media = childrenOf(moov, trak, 0, "mdia");
    if (media.empty()) continue;
    std::vector<size_t> handler = childrenOf(moov, media[0], 0, "hdlr");
    if (handler.empty() || moov.compare(handler[0] + 16, 4, "soun") != 0) continue;
    const bool wanted = sound < mono.size() && mono[sound];
    ++sound;
    if (!wanted) continue;
    std::vector<size_t> information = childrenOf(moov, media[0], 0, "minf");
    if (information.empty()) return std::nullopt;
    std::vector<size_t> table = childrenOf(moov, information[0], 0, "stbl");
    if (table.empty()) return std::nullopt;
    std::vector<size_t> descriptions = childrenOf(moov, table[0], 0, "stsd");
    if (descriptions.empty()) return std::nullopt;
    const size_t entry = descriptions[0] + 16;  // after version, flags and the entry count
    std::optional<std::uint64_t> entrySize = boxAt(moov, entry, moov.size());
    if (!entrySize || moov.find("chan", entry) < entry + *entrySize) continue;
    insertions.push_back({{0, trak, media[0], information[0], table[0], descriptions[0], entry},
                          entry + static_cast<size_t>(*entrySize)});
  }
  if (insertions.empty()) return std::nullopt;
  // From the last, so the offsets of the earlier ones stay true.
  for (auto insertion = insertions.rbegin(); insertion != insertions.rend(); ++insertion) {
    moov.insert(insertion->at, kMonoChannelBox);
    for (size_t box : insertion->boxes) {
      addToSize(moov, box, static_cast<std::uint32_t>(kMonoChannelBox.size()));
    }
  }
  return moov;
}

void label(int fd, const std::vector<bool>& mono) {
  if (std::count(mono.begin(), mono.end(), true) < 2) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw ProxyError::failed(std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto readAt = [&](std::uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
      ssize_t got =
          ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw ProxyError::failed(std::strerror(errno));
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  };
  // The last top-level box.
  std::uint64_t offset = 0;
  std::uint64_t last = 0;
  std::optional<IsoBoxes::Header> header;
  while (offset + 8 <= size) {
    const std::string head = readAt(offset, 16);
    header = IsoBoxes::header(std::as_bytes(std::span(head)), size - offset, false);
    if (!header) return;
    last = offset;
    offset += header->size;
  }
  if (!header || header->type != "moov" || header->headerLength != 8 ||
      header->size > kLargestMovieBox) {
    return;
  }
  std::optional<std::string> labelled =
      withMonoLabels(readAt(last, static_cast<size_t>(header->size)), mono);
  if (!labelled) return;
  size_t done = 0;
  while (done < labelled->size()) {
    ssize_t put = ::pwrite(fd, labelled->data() + done, labelled->size() - done,
                           static_cast<off_t>(last + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw ProxyError::failed(std::strerror(errno));
    done += static_cast<size_t>(put);
  }
}

}  // namespace ardentwick::ProxyMonoLabels
