#include "engine/proxies/proxy_maker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/reader_file.h"
#include "engine/platform/unicode.h"
#include "engine/proxies/proxy_conversion.h"
#include "engine/proxies/proxy_job.h"
#include "engine/sources/source_scanner.h"

namespace ardentwick {

namespace fs = std::filesystem;

ProxyError::ProxyError(Kind kind, std::string text)
    : Error(text), m_kind(kind), m_text(std::move(text)) {}

ProxyError ProxyError::unsupported(std::string text) {
  return ProxyError(Kind::unsupported, std::move(text));
}

ProxyError ProxyError::failed(std::string text) {
  return ProxyError(Kind::failed, std::move(text));
}

ProxyError ProxyError::cantRead(const fs::path& clip) {
  return unsupported("Can't read " + clip.filename().string());
}

ProxyError ProxyError::noVideo(const fs::path& clip) {
  return unsupported(clip.filename().string() + " has no video");
}

ProxyError ProxyError::cantConvertVideo(const fs::path& clip) {
  return unsupported("Can't convert the video in " + clip.filename().string());
}

ProxyError ProxyError::cantConvertAudio(const fs::path& clip) {
  return unsupported("Can't convert the audio in " + clip.filename().string());
}

ProxyError ProxyError::alreadyExists() { return failed("Proxy already exists"); }

ProxyError ProxyError::couldntStartWriting() { return failed("Couldn't start writing the proxy"); }

ProxyError ProxyError::couldntReadClip() { return failed("Couldn't read the clip"); }

ProxyError ProxyError::couldntWriteProxy() { return failed("Couldn't write the proxy"); }

ProxyError ProxyError::couldntFinishProxy() { return failed("Couldn't finish the proxy"); }

ProxyError ProxyError::cantRead(const fs::path& clip, std::string_view why) {
  return unsupported("Can't read " + clip.filename().string() + ": " + std::string(why));
}

ProxyError ProxyError::couldntReadClip(std::string_view why) {
  return failed("Couldn't read the clip: " + std::string(why));
}

namespace {

constexpr std::array<std::string_view, 4> kVideoExtensions = {"mp4", "mov", "mxf", "mts"};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string asciiUppercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool hasVideoExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension = unicode::lowercased(name.substr(dot + 1));
  return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), extension) !=
         kVideoExtensions.end();
}

struct WalkContext {
  const fs::path& cardRoot;      // as the caller spelled it: every result starts with it
  const fs::path& resolvedRoot;  // where the folder really is; named in errors
  bool pruneSonySubStreams;
  std::vector<std::pair<std::string, fs::path>> clips;  // relative path, URL
};

// Walks one folder opened relative to its parent. `relative` holds its components below the
// root and `folderName` its own last component.
void walk(WalkContext& context, int parentFd, const std::string& openName,
          std::vector<std::string>& relative, const std::string& folderName) {
  fs::path here = context.resolvedRoot;
  for (const std::string& component : relative) here /= component;

  int fd;
  do {
    fd = ::openat(parentFd, openName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("open", here, errno);
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    int error = errno;
    ::close(fd);
    throw PosixError("opendir", here, error);
  }

  std::vector<std::string> folders;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw PosixError("readdir", here, errno);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (SourceScanner::isJunk(name)) continue;
    if (context.pruneSonySubStreams && asciiUppercased(name) == "SUB" &&
        asciiUppercased(folderName) == "M4ROOT") {
      continue;
    }

    bool isFolder = entry->d_type == DT_DIR;
    bool isRegular = entry->d_type == DT_REG;
    bool clipNamed = hasVideoExtension(name);
    // The type from the listing is trusted only where the file system gives one; a clip-named
    // item is always looked at, so a failure to read its type is reported, never skipped.
    if (clipNamed || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throw PosixError("stat", here / name, errno);
      }
      isFolder = S_ISDIR(info.st_mode);
      isRegular = S_ISREG(info.st_mode);
    }
    if (clipNamed && isRegular) {
      fs::path url = context.cardRoot;
      std::string relativePath;
      for (const std::string& component : relative) {
        url /= component;
        relativePath += component + "/";
      }
      url /= name;
      relativePath += name;
      context.clips.emplace_back(std::move(relativePath), std::move(url));
    }
    // A folder named like a clip is still walked; links are never followed.
    if (isFolder) folders.push_back(std::move(name));
  }

  for (const std::string& folder : folders) {
    relative.push_back(folder);
    walk(context, ::dirfd(dir.get()), folder, relative, folder);
    relative.pop_back();
  }
}

// Halves round away from zero, then the value is doubled: an even whole number of at least 2.
double evenDimension(double value) { return std::max(2.0, 2.0 * std::round(value * 0.5)); }

}  // namespace

std::vector<fs::path> ProxyMaker::candidates(const fs::path& cardRoot, CardType cardType) {
  if (!CardTypes::supportsProxies(cardType)) return {};

  char resolved[PATH_MAX];
  if (::realpath(cardRoot.c_str(), resolved) == nullptr) {
    throw PosixError("realpath", cardRoot, errno);
  }
  fs::path resolvedRoot(resolved);

  WalkContext context{cardRoot, resolvedRoot, cardType == CardType::sony, {}};
  std::vector<std::string> relative;
  walk(context, AT_FDCWD, resolvedRoot.string(), relative, resolvedRoot.filename().string());

  // Sorted once by precomputed keys: canonical order is costly to compute per comparison.
  std::vector<std::pair<std::u32string, size_t>> keys;
  keys.reserve(context.clips.size());
  for (size_t i = 0; i < context.clips.size(); ++i) {
    keys.emplace_back(unicode::codePoints(context.clips[i].second.string()), i);
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& left, const auto& right) {
    if (left.first != right.first) return left.first < right.first;
    return context.clips[left.second].second.string() < context.clips[right.second].second.string();
  });
  std::vector<fs::path> clips;
  clips.reserve(keys.size());
  for (const auto& key : keys) clips.push_back(std::move(context.clips[key.second].second));
  return clips;
}

std::vector<std::string> ProxyMaker::relativeComponents(const fs::path& path,
                                                        const fs::path& folder) {
  std::vector<std::string> pathParts;
  for (const fs::path& part : paths::standardize(path)) pathParts.push_back(part.string());
  std::vector<std::string> folderParts;
  for (const fs::path& part : paths::standardize(folder)) folderParts.push_back(part.string());

  if (pathParts.size() > folderParts.size() &&
      std::equal(folderParts.begin(), folderParts.end(), pathParts.begin())) {
    return std::vector<std::string>(pathParts.begin() + static_cast<long>(folderParts.size()),
                                    pathParts.end());
  }
  if (pathParts.empty()) return {std::string()};
  return {pathParts.back()};
}

std::string ProxyMaker::movieName(const std::string& name) {
  // The root's own name "/" is no name: it must never make the result absolute.
  std::string base = name == "/" ? std::string() : name;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return base + ".mov";
}

fs::path ProxyMaker::proxyURL(const fs::path& clip, const fs::path& cardRoot,
                              const fs::path& proxyCardRoot) {
  std::vector<std::string> relative = relativeComponents(clip, cardRoot);
  fs::path url = proxyCardRoot;
  for (size_t i = 0; i + 1 < relative.size(); ++i) url /= relative[i];
  url /= movieName(relative.back());
  return url;
}

std::optional<ProxyMaker::Size> ProxyMaker::outputSize(Size natural, ProxyScale scale,
                                                       ProxyCodec codec) {
  // Doubles at or beyond 2^63 do not fit a signed 64-bit number.
  constexpr double kLimit = 9223372036854775808.0;
  double factor = ProxyScales::factor(scale);
  Size size;
  for (auto [in, out] :
       {std::pair{natural.width, &size.width}, std::pair{natural.height, &size.height}}) {
    if (!std::isfinite(in)) return std::nullopt;
    double dimension = evenDimension(std::fabs(in) * factor);
    if (!(dimension < kLimit)) return std::nullopt;
    *out = dimension;
  }

  switch (codec) {
    case ProxyCodec::proRes:
      return size;
    case ProxyCodec::h264: {
      double longSide = std::max(size.width, size.height);
      double shortSide = std::min(size.width, size.height);
      double shrink = std::min(4096.0 / longSide, 2304.0 / shortSide);
      if (shrink < 1.0) {
        size.width = evenDimension(size.width * shrink);
        size.height = evenDimension(size.height * shrink);
      }
      return size;
    }
  }
  return size;
}

namespace {

// Removes the part file on every way out but the final move. Errors are ignored: a part file
// that cannot be removed is replaced by the next attempt's own.
class PartFileGuard {
 public:
  explicit PartFileGuard(fs::path path) : m_path(std::move(path)) {}
  ~PartFileGuard() {
    if (!m_moved) ::unlink(m_path.c_str());
  }
  PartFileGuard(const PartFileGuard&) = delete;
  PartFileGuard& operator=(const PartFileGuard&) = delete;

  void moved() { m_moved = true; }

 private:
  fs::path m_path;
  bool m_moved = false;
};

}  // namespace

fs::path ProxyMaker::partFile(const fs::path& destination) {
  return destination.parent_path() /
         ("." + destination.filename().string() + std::string(kPartExtension));
}

namespace {

const Logger& logger() {
  static const Logger log("proxies");
  return log;
}

// Opens the clip for the helper to read. A FIFO or device named like a clip must never block,
// and a link at the clip's name is not followed. The seam gives the negated errno of a failed
// call: errno itself says nothing of it.
ReaderFile::OpenedFile openClip(const fs::path& source) {
  FileCalls& calls = systemFileCalls();
  ReaderFile::OpenedFile opened = ReaderFile::OpenedFile::open(source, calls, O_NOFOLLOW);
  if (opened.error() == ELOOP) throw ProxyError::cantRead(source);
  if (opened.error() != 0) throw ProxyError::failed(std::strerror(opened.error()));
  if (!opened.regular()) throw ProxyError::cantRead(source);
  const int flags = calls.getFlags(opened.fd());
  if (flags < 0) throw ProxyError::failed(std::strerror(-flags));
  const int cleared = calls.setFlags(opened.fd(), flags & ~O_NONBLOCK);
  if (cleared != 0) throw ProxyError::failed(std::strerror(cleared < 0 ? -cleared : EIO));
  return opened;
}

// A reply's failure with the decoder's raw text goes to the log before it is thrown.
template <typename Read>
auto logged(const fs::path& source, Read read) {
  try {
    return read();
  } catch (const ProxyError& error) {
    if (!error.detail().empty()) {
      logger().warning("the proxy of " + source.string() + " was not made (" + error.text() +
                       "): " + error.detail());
    }
    throw;
  }
}

// One call to the helper. Its reply, or, when the helper was stopped by its limits, crashed or
// could not run, the clip's failure in the application's words (`begun`: after the proxy was
// begun) with the helper's reason logged; Cancelled on a stop.
std::string inHelper(const fs::path& source, const ReaderFile::OpenedFile& clip,
                     ReaderFile::FileCall call, const std::stop_token& stop, bool begun) {
  call.stop = stop;
  ReaderFile::Answer answer = ReaderFile::call(source, clip, std::move(call), logger());
  if (answer.ok()) return std::move(answer.reply);
  const std::string_view why = ReaderFile::words(answer.failure->why);
  throw begun ? ProxyError::couldntReadClip(why) : ProxyError::cantRead(source, why);
}

}  // namespace

void ProxyMaker::make(const fs::path& source, const fs::path& destination, const Progress& progress,
                      std::stop_token stop) const {
  const ReaderFile::OpenedFile clip = openClip(source);
  const std::uint64_t fileBytes = clip.bytes();
  const std::string clipName = source.filename().string();

  // Inspecting touches nothing on the drive.
  const ProxyConversion::Shape shape = logged(source, [&] {
    return ProxyJob::shapeOrThrow(inHelper(
        source, clip,
        {ProxyJob::kJobName, ProxyJob::request(ProxyJob::Step::inspect, m_scale, m_codec, clipName),
         ProxyJob::inspectLimits(fileBytes), "the proxy"},
        stop, false));
  });

  // A dangling link counts too, and an unreadable place is not a free one.
  if (files::existsNoFollowOrThrow(destination)) throw ProxyError::alreadyExists();
  std::error_code error;
  fs::create_directories(destination.parent_path(), error);
  if (error) throw PosixError("mkdir", destination.parent_path(), error.value());
  fs::path part = partFile(destination);
  ::unlink(part.c_str());  // a part file left by an interrupted run
  FileCalls& calls = systemFileCalls();
  // Read and written: the movie box is labelled again once the writer is done.
  const int created =
      calls.open(part.string(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (created < 0) throw PosixError("open", part, -created);
  UniqueFd partFd(created, calls);
  PartFileGuard guard(part);

  // The helper writes the movie, forces it to disk and closes its copy of the descriptor.
  // Its CPU is allowed as it reports the pictures it has converted.
  const ProxyJob::ConvertBudget budget =
      ProxyJob::convertBudget(shape, fileBytes, m_scale, m_codec);
  ReaderFile::FileCall convert(
      ProxyJob::kJobName, ProxyJob::request(ProxyJob::Step::convert, m_scale, m_codec, clipName),
      budget.start, "the proxy");
  convert.moreFds = {partFd.get()};
  // Both run on this thread, in the helper call's watch.
  std::int64_t pictures = 0;
  convert.onMessage = [&progress, &pictures](std::string_view message) {
    ProxyConversion::Progress reported;
    if (!ProxyJob::readProgress(message, reported)) return;
    pictures = std::max(pictures, reported.pictures);
    if (reported.fraction) progress(std::min(0.99, std::max(0.0, *reported.fraction)));
  };
  convert.cpuAllowance = [&budget, &pictures] { return budget.cpuSeconds(pictures); };
  logged(source,
         [&] { ProxyJob::madeOrThrow(inHelper(source, clip, std::move(convert), stop, true)); });
  if (partFd.close() != 0) throw ProxyError::couldntFinishProxy();

  if (stop.stop_requested()) throw Cancelled();
  if (beforeRename) beforeRename();
  std::int32_t moved = NoOverwriteRename::move(part.string(), destination.string());
  if (moved == EEXIST) throw ProxyError::alreadyExists();
  if (moved != 0) throw ProxyError::failed(std::strerror(moved));
  guard.moved();
  try {
    files::syncFolder(destination.parent_path());
  } catch (const PosixError&) {
    // The proxy is whole and named already; a folder sync refused now cannot undo that.
  }
  progress(1.0);
}

}  // namespace ardentwick
