#include "engine/project/file_metadata.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <exception>
#include <functional>
#include <system_error>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/unicode.h"

namespace ardentwick::FileMetadata {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kProvenanceMarks = {kQuarantine, kMacl, kProvenance};
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kFinderFlagsByte = 8;
constexpr unsigned char kHasCustomIcon = 0x04;
constexpr size_t kCopyBufferSize = 1 << 20;

bool isProvenanceMark(std::string_view name) {
  return std::find(kProvenanceMarks.begin(), kProvenanceMarks.end(), name) !=
         kProvenanceMarks.end();
}

// The file system has no room for this piece of metadata on this item (no extended attributes,
// no owners, none of that namespace on a link): the copy goes on without it.
bool metadataRefused(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

bool attributesUnsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The attributes the recursive copy carries: the user's own and the access control lists.
// Security labels and trusted attributes belong to the destination's policy.
bool copiedByTheCopy(std::string_view name) {
  return name.substr(0, 5) == "user." || name == "system.posix_acl_access" ||
         name == "system.posix_acl_default";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

void copyData(int input, int output, const fs::path& from, const fs::path& to) {
  std::vector<char> buffer(kCopyBufferSize);
  while (true) {
    ssize_t got = ::read(input, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw PosixError("read", from, errno);
    }
    if (got == 0) return;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
      ssize_t put = ::write(output, buffer.data() + written, static_cast<size_t>(got) - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        throw PosixError("write", to, errno);
      }
      written += static_cast<size_t>(put);
    }
  }
}

// Copies the user and ACL attributes of one item; attributes the destination refuses are left.
void copyAttributes(const fs::path& from, const fs::path& to) {
  for (const std::string& name : xattrNames(from)) {
    if (!copiedByTheCopy(name)) continue;
    std::optional<std::string> value = xattr(name, from);
    if (!value) continue;
    if (::lsetxattr(to.c_str(), name.c_str(), value->data(), value->size(), 0) != 0 &&
        !metadataRefused(errno)) {
      throw PosixError("lsetxattr", to, errno);
    }
  }
}

void copyOwnerAndMode(const fs::path& to, const struct stat& status, bool isLink) {
  if (::lchown(to.c_str(), status.st_uid, status.st_gid) != 0 && !metadataRefused(errno)) {
    throw PosixError("lchown", to, errno);
  }
  // Linux keeps no modes on links.
  if (!isLink && ::chmod(to.c_str(), status.st_mode & 07777) != 0 && !metadataRefused(errno)) {
    throw PosixError("chmod", to, errno);
  }
}

void copyTimes(const fs::path& to, const struct stat& status) {
  const timespec times[2] = {status.st_atim, status.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 &&
      !metadataRefused(errno)) {
    throw PosixError("utimensat", to, errno);
  }
}

std::vector<std::string> sortedEntryNames(const fs::path& folder) {
  std::vector<std::string> names = files::listFolder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

const Logger& logger() {
  static const Logger instance("template");
  return instance;
}

// Pipes, sockets and devices hold no data a project could need: inside a folder one is left
// out of the copy, so that a stray one never stops a project from being made. The item copied
// itself must be a file, a folder or a link.
void skipSpecialFile(const fs::path& from, bool top) {
  if (top) throw PosixError("copy", from, EOPNOTSUPP);
  logger().warning("Left out of the copy, as neither a file, a folder nor a link: " +
                   from.string());
}

void copyTree(const fs::path& from, const fs::path& to, bool top) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) throw PosixError("lstat", from, errno);

  if (S_ISDIR(status.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) throw PosixError("mkdir", to, errno);
    for (const std::string& name : sortedEntryNames(from)) {
      copyTree(from / name, to / name, false);
    }
    copyOwnerAndMode(to, status, false);
    copyAttributes(from, to);
    // Last, since every entry made inside changed the folder's times.
    copyTimes(to, status);
  } else if (S_ISREG(status.st_mode)) {
    // Without blocking, and checked again once open: a FIFO put in the file's place meanwhile
    // must not hang the copy.
    Descriptor input(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (input.get() < 0) throw PosixError("open", from, errno);
    struct stat opened {};
    if (::fstat(input.get(), &opened) != 0) throw PosixError("fstat", from, errno);
    if (!S_ISREG(opened.st_mode)) return skipSpecialFile(from, top);
    Descriptor output(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) throw PosixError("open", to, errno);
    copyData(input.get(), output.get(), from, to);
    copyOwnerAndMode(to, status, false);
    copyAttributes(from, to);
    copyTimes(to, status);
  } else if (S_ISLNK(status.st_mode)) {
    // Some file systems report no size for links.
    std::string target(std::max<size_t>(static_cast<size_t>(status.st_size) + 1, PATH_MAX), '\0');
    ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0) throw PosixError("readlink", from, errno);
    if (static_cast<size_t>(length) >= target.size()) throw PosixError("readlink", from, ERANGE);
    target.resize(static_cast<size_t>(length));
    if (::symlink(target.c_str(), to.c_str()) != 0) throw PosixError("symlink", to, errno);
    copyOwnerAndMode(to, status, true);
    copyAttributes(from, to);
    copyTimes(to, status);
  } else {
    skipSpecialFile(from, top);
  }
}

// Every item below root, parents before their entries, links not followed. A folder that
// cannot be listed is reported to `unlisted` and its entries are not visited. Returns false
// when root itself cannot be listed.
bool walk(const fs::path& root, const std::function<bool(const fs::path&, bool isLink)>& visit,
          const std::function<void(const PosixError&)>& unlisted) {
  std::vector<std::string> names;
  try {
    names = sortedEntryNames(root);
  } catch (const PosixError&) {
    return false;
  }
  std::function<void(const fs::path&, const std::vector<std::string>&)> descend =
      [&](const fs::path& folder, const std::vector<std::string>& entries) {
        for (const std::string& name : entries) {
          fs::path item = folder / name;
          struct stat status {};
          if (::lstat(item.c_str(), &status) != 0) {
            unlisted(PosixError("lstat", item, errno));
            continue;
          }
          bool isLink = S_ISLNK(status.st_mode);
          bool enter = visit(item, isLink);
          if (!enter || !S_ISDIR(status.st_mode)) continue;
          std::vector<std::string> inner;
          try {
            inner = sortedEntryNames(item);
          } catch (const PosixError& error) {
            unlisted(error);
            continue;
          }
          descend(item, inner);
        }
      };
  descend(root, names);
  return true;
}

}  // namespace

std::optional<std::string> xattr(std::string_view name, const fs::path& item) {
  std::string key(name);
  ssize_t size = ::lgetxattr(item.c_str(), key.c_str(), nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<size_t>(size), '\0');
  if (size == 0) return value;
  ssize_t length = ::lgetxattr(item.c_str(), key.c_str(), value.data(), value.size());
  if (length < 0) return std::nullopt;
  value.resize(static_cast<size_t>(length));
  return value;
}

std::vector<std::string> xattrNames(const fs::path& item) {
  ssize_t size = ::llistxattr(item.c_str(), nullptr, 0);
  if (size <= 0) return {};
  std::string list(static_cast<size_t>(size), '\0');
  ssize_t length = ::llistxattr(item.c_str(), list.data(), list.size());
  if (length <= 0) return {};
  std::vector<std::string> names;
  size_t start = 0;
  while (start < static_cast<size_t>(length)) {
    size_t end = list.find('\0', start);
    if (end == std::string::npos || end > static_cast<size_t>(length)) {
      end = static_cast<size_t>(length);
    }
    if (end > start) names.push_back(unicode::toValidUtf8(list.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

void copyItemPreservingMetadata(const fs::path& from, const fs::path& to) {
  copyTree(from, to, true);

  for (const std::string& name : xattrNames(from)) {
    if (isProvenanceMark(name)) continue;
    if (xattr(name, to)) continue;
    std::optional<std::string> value = xattr(name, from);
    if (!value) continue;
    // A write the destination refuses leaves the copy as it is.
    ::lsetxattr(to.c_str(), name.c_str(), value->data(), value->size(), 0);
  }
}

void stripProvenance(const fs::path& root) {
  std::exception_ptr firstError;
  auto record = [&firstError](const PosixError& error) {
    if (!firstError) firstError = std::make_exception_ptr(error);
  };
  auto strip = [&record](const fs::path& item, bool isLink) {
    for (std::string_view mark : kProvenanceMarks) {
      if (::lremovexattr(item.c_str(), std::string(mark).c_str()) == 0) continue;
      int error = errno;
      // Absent, or a place where the kernel keeps no such attribute (none on this file system,
      // no user attributes on links).
      if (error == ENODATA || attributesUnsupported(error) || (isLink && error == EPERM)) continue;
      record(PosixError("lremovexattr", item, error));
    }
  };

  struct stat status {};
  strip(root, ::lstat(root.c_str(), &status) == 0 && S_ISLNK(status.st_mode));

  std::vector<fs::path> storeFiles;
  bool walked = walk(
      root,
      [&](const fs::path& item, bool isLink) {
        if (item.filename() == ".DS_Store") {
          storeFiles.push_back(item);
          return false;
        }
        strip(item, isLink);
        return true;
      },
      record);
  // A root that is not a folder has nothing below it; what stripping it found still counts.
  if (!walked) {
    if (firstError) std::rethrow_exception(firstError);
    return;
  }

  for (const fs::path& file : storeFiles) {
    std::error_code error;
    fs::remove_all(file, error);
    if (error) throw PosixError("remove", file, error.value());
  }
  if (firstError) std::rethrow_exception(firstError);
}

void setCustomIconFlag(const fs::path& item) {
  std::string info = xattr(kFinderInfo, item).value_or(std::string());
  if (info.size() < kFinderInfoSize) info.resize(kFinderInfoSize, '\0');
  info[kFinderFlagsByte] =
      static_cast<char>(static_cast<unsigned char>(info[kFinderFlagsByte]) | kHasCustomIcon);
  std::string key(kFinderInfo);
  if (::lsetxattr(item.c_str(), key.c_str(), info.data(), info.size(), 0) != 0) {
    int error = errno;
    // No extended attributes here (exFAT, FAT): no flag to set.
    if (attributesUnsupported(error)) return;
    throw PosixError("lsetxattr", item, error);
  }
}

}  // namespace ardentwick::FileMetadata
