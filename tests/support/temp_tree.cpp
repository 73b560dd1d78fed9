/*
 * Creates a scratch folder, fills it with files, folders, links and fifos, and removes it again.
 * Paths are resolved by at(), and the calls that make a file, link or fifo go through
 * prepareParent(), which adds the folders above it. Failures throw, except in the destructor,
 * which ignores them. The free functions at the end list folders in sorted order, so that a test
 * can compare the result with a fixed list.
 */
#include "tests/support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace ardentwick::testing {

namespace {

[[noreturn]] void throwErrno(const std::string& call, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), call + " " + path.string());
}

}  // namespace

TempTree::TempTree() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be made relative to the current
  // one.
  std::filesystem::path base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string pattern = (base / "ardentwick-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null
  // character.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throwErrno("mkdtemp", pattern);
  }
  m_root = buffer.data();
  // mkdtemp creates the folder with mode 0700, which would keep other users out.
  if (::chmod(m_root.c_str(), 0755) != 0) {
    throwErrno("chmod", m_root);
  }
}

TempTree::~TempTree() {
  // A test may have taken permissions away; give them back so that the removal also works for
  // a user who is not root.
  std::error_code error;
  // The error_code overloads keep the destructor from throwing. Each folder gets its mode back
  // before increment() tries to open it, so the walk can go down into folders that were closed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           m_root, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // is_directory follows links and so does chmod: without the symlink test, a link to a folder
    // outside the tree would change that folder's mode.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      ::chmod(it->path().c_str(), 0755);
    }
  }
  ::chmod(m_root.c_str(), 0755);
  std::filesystem::remove_all(m_root, error);
}

std::filesystem::path TempTree::at(const std::filesystem::path& relative) const {
  return relative.is_absolute() ? relative : m_root / relative;
}

std::filesystem::path TempTree::prepareParent(const std::filesystem::path& relative) {
  std::filesystem::path full = at(relative);
  if (full.has_parent_path()) {
    std::filesystem::create_directories(full.parent_path());
  }
  return full;
}

std::filesystem::path TempTree::writeFile(const std::filesystem::path& relative,
                                          std::string_view bytes) {
  std::filesystem::path full = prepareParent(relative);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close(), because the last buffered bytes are written only there. A failed open
  // or write also leaves the stream in a failed state.
  if (!out) {
    throw std::runtime_error("could not write " + full.string());
  }
  return full;
}

std::filesystem::path TempTree::writeFileOfSize(const std::filesystem::path& relative,
                                                std::uint64_t size, std::uint64_t seed) {
  std::filesystem::path full = prepareParent(relative);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  // xorshift64*: cheap, and every seed gives a different stream.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  std::vector<char> chunk(1 << 16);
  std::uint64_t left = size;
  while (left > 0) {
    // A size of 65541 is written as 65536 bytes and then 5. The state runs on between chunks, so
    // the second one does not repeat the first.
    const std::size_t count = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    for (std::size_t i = 0; i < count; i += 8) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      std::uint64_t value = state * 0x2545F4914F6CDD1DULL;
      // Stops inside a value when the count is not a multiple of 8: for the last 5 bytes, j goes
      // from 0 to 4.
      for (std::size_t j = 0; j < 8 && i + j < count; ++j) {
        // Takes the lowest byte first by shifting, so the file's content does not depend on the
        // machine's byte order.
        chunk[i + j] = static_cast<char>(value >> (8 * j));
      }
    }
    out.write(chunk.data(), static_cast<std::streamsize>(count));
    left -= count;
  }
  out.close();
  if (!out) {
    throw std::runtime_error("could not write " + full.string());
  }
  return full;
}

std::string TempTree::readFile(const std::filesystem::path& relative) const {
  std::filesystem::path full = at(relative);
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    throw std::runtime_error("could not read " + full.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path TempTree::makeFolder(const std::filesystem::path& relative) {
  std::filesystem::path full = at(relative);
  std::filesystem::create_directories(full);
  return full;
}

std::filesystem::path TempTree::makeSymlink(const std::filesystem::path& relative,
                                            const std::filesystem::path& target) {
  std::filesystem::path full = prepareParent(relative);
  // The target is stored as given, without at(): a relative one is resolved from the link's own
  // folder, and it need not exist.
  std::filesystem::create_symlink(target, full);
  return full;
}

std::filesystem::path TempTree::makeFifo(const std::filesystem::path& relative) {
  std::filesystem::path full = prepareParent(relative);
  if (::mkfifo(full.c_str(), 0644) != 0) {
    throwErrno("mkfifo", full);
  }
  return full;
}

void TempTree::setModified(const std::filesystem::path& relative, std::int64_t secondsSinceEpoch,
                           long nanoseconds) {
  std::filesystem::path full = at(relative);
  const timespec times[2] = {{static_cast<time_t>(secondsSinceEpoch), nanoseconds},
                             {static_cast<time_t>(secondsSinceEpoch), nanoseconds}};
  if (::utimensat(AT_FDCWD, full.c_str(), times, 0) != 0) {
    throwErrno("utimensat", full);
  }
}

void TempTree::setModified(const std::filesystem::path& relative,
                           std::chrono::sys_time<std::chrono::microseconds> time) {
  // floor rounds towards the past, so the remainder is not negative even before 1970, as utimensat
  // requires. For -250000 microseconds, seconds is -1 and the remainder 750000, passed on as
  // 750000000 nanoseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto micros = time - seconds;
  setModified(relative, seconds.time_since_epoch().count(),
              static_cast<long>(micros.count()) * 1000);
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a folder lists its entries is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> treeOf(const std::filesystem::path& root) {
  std::vector<std::string> items;
  // By default the iterator does not enter links to folders, so a link back to a parent cannot
  // make the walk endless.
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    items.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace ardentwick::testing
