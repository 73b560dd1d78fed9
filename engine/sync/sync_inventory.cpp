/*
 * Turns the folders of one shooting day into sync clips plus a list of files that cannot be used.
 * scan() walks the day folder under each captured root, splits every relative path into group
 * folder, card and path inside the card, classifies the file, and looks its key up among keys
 * built beforehand from the day's verified records. The listing is done by Walk, which works
 * relative to open folder descriptors and keeps its first error for files() to throw once the walk
 * has ended. recordedClips() applies the same group and classify rules to the project record
 * without touching the drive. Only the set of media extensions outlives a call.
 */
#include "engine/sync/sync_inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <unordered_set>

#include "engine/media/media_extensions.h"
#include "engine/media/photo_files.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"

namespace ardentwick::SyncInventory {

namespace fs = std::filesystem;

namespace {

// Entries must be lower case, because classify() looks them up by lowerExtension(). This list is
// tested before the media set, so an extension found in both is ignored.
constexpr std::array<std::string_view, 9> kExcludedExtensions = {"lrv", "lrf", "xml", "thm", "bim",
                                                                 "mpl", "bdm", "xmp", "srt"};
// Under the video root these extensions make a clip audio; under the audio root the kind is audio
// whatever the extension.
constexpr std::array<std::string_view, 7> kAudioExtensions = {"wav",  "bwf", "m4a", "aif",
                                                              "aiff", "mp3", "flac"};
// days() and scan() both loop over this list. A kind added here would be scanned as well, but
// scan() would label its clips video unless their extension is an audio one.
constexpr std::array<MediaKind, 2> kRootKinds = {MediaKind::video, MediaKind::audio};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The project store's media extensions and the sync feature's sixteen more, built once.
const std::set<std::string, std::less<>>& mediaExtensions() {
  // std::less<> lets a lookup take any string type without first building a std::string. The
  // language makes this initialisation run once even when several threads arrive together.
  static const std::set<std::string, std::less<>> extensions = [] {
    std::set<std::string, std::less<>> set = MediaExtensions::all();
    for (const char* extension : {"bwf", "m4a", "aif", "aiff", "mp3", "flac", "m2ts", "m4v", "avi",
                                  "insv", "3gp", "360", "mpg", "mod", "tod", "mkv"}) {
      set.insert(extension);
    }
    return set;
  }();
  return extensions;
}

// Written out instead of using the C library's tests, which depend on the locale and are undefined
// for negative char values such as UTF-8 bytes can give.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares ASCII letters without regard to case; every other byte must be equal. The texts
// compared against are ASCII, and no other character lower-cases to one of theirs.
bool asciiCaseEqual(std::string_view text, std::string_view lowerAscii) {
  // Only `text` is lower-cased, so a capital letter in `lowerAscii` could never match.
  if (text.size() != lowerAscii.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (asciiLower(text[i]) != lowerAscii[i]) return false;
  }
  return true;
}

// True for an empty text, so callers must check the length first.
bool allAsciiDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isAsciiDigit);
}

std::string lowerExtension(std::string_view path) {
  return unicode::lowercased(MediaExtensions::extensionOf(path));
}

std::vector<std::string> splitPath(std::string_view path) {
  return paths::components(fs::path(std::string(path)));
}

bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// ENOENT, or ENOTDIR from a parent that is a file: the path names nothing.
bool namesNothing(int error) { return error == ENOENT || error == ENOTDIR; }

// closedir() also closes the descriptor that was given to fdopendir(), so a folder held by a
// DirHandle needs no close() of its own.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Returns -1 with errno set on failure. O_DIRECTORY makes anything but a folder fail instead of
// being opened, and a call interrupted by a signal is repeated.
int openFolder(int parentFd, const char* name, int extraFlags) {
  int fd;
  do {
    fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One walk below a folder: what it found and the first error it met.
class Walk {
 public:
  explicit Walk(fs::path base) : m_base(std::move(base)) {}

  void run() {
    // No O_NOFOLLOW here: the base itself may be a link to a folder, while links below it are
    // refused.
    int fd = openFolder(AT_FDCWD, m_base.c_str(), 0);
    if (fd < 0) {
      note(PosixError("open", m_base, errno));
      return;
    }
    walk(fd, "");
  }

  std::vector<std::pair<fs::path, std::string>>& found() { return m_found; }
  const std::optional<PosixError>& firstError() const { return m_firstError; }

 private:
  void note(PosixError error) {
    if (!m_firstError) m_firstError = std::move(error);
  }

  // Takes ownership of fd, the folder at `prefix` below the base.
  void walk(int fd, const std::string& prefix) {
    const fs::path here = prefix.empty() ? m_base : m_base / prefix;
    // On success the stream owns fd. On failure fd still belongs to this call, so it is closed by
    // hand, after errno has been read because close() may change it.
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
      note(PosixError("opendir", here, errno));
      ::close(fd);
      return;
    }
    // Subfolders are gathered first and opened after the listing ends, so when readdir() fails
    // halfway the folders already seen are still walked.
    std::vector<std::string> folders;
    while (true) {
      // readdir() returns null both at the end and on an error; only errno tells them apart, so it
      // has to be cleared before each call.
      errno = 0;
      dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) note(PosixError("readdir", here, errno));
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || isHidden(name)) continue;
      struct stat info {};
      // An entry whose type cannot be read is left out without a word.
      if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      if (S_ISREG(info.st_mode)) {
        m_found.emplace_back(m_base / relative, relative);
      } else if (S_ISDIR(info.st_mode)) {
        folders.push_back(name);
      }
      // Links, sockets, FIFOs and devices are neither listed nor followed.
    }
    for (const std::string& name : folders) {
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      // Opening by name from the parent's descriptor stays within the folder that was listed, even
      // if its path is renamed meanwhile.
      int child = openFolder(::dirfd(dir.get()), name.c_str(), O_NOFOLLOW);
      if (child < 0) {
        // Replaced by a link or a file, or gone, since it was looked at: no folder to walk.
        if (errno != ELOOP && !namesNothing(errno)) {
          note(PosixError("open", m_base / relative, errno));
        }
        continue;
      }
      // The parent's stream stays open during this call because its remaining subfolders are
      // opened relative to it, so one descriptor is held per level of depth.
      walk(child, relative);
    }
  }

  fs::path m_base;
  std::vector<std::pair<fs::path, std::string>> m_found;
  std::optional<PosixError> m_firstError;
};

// The five parts of a verified-record key, each in NFC, joined by NUL.
std::string verifiedKey(std::string_view kind, std::string_view day, std::string_view group,
                        std::string_view card, std::string_view pathInCard) {
  // NFC makes a name with a composed accent equal to the same name stored in decomposed form.
  std::string key = unicode::nfc(kind);
  for (std::string_view part : {day, group, card, pathInCard}) {
    // A path cannot contain NUL, so parts cannot run together: "ab" and "c" give another key than
    // "a" and "bc". An empty card still adds its NUL, which keeps the later parts in their places.
    key.push_back('\0');
    key += unicode::nfc(part);
  }
  return key;
}

// Sorts by code points, converted once per item, with the text's own bytes deciding ties. The sort
// moves only keys and indices, since the comparison still reads `items`; the items themselves are
// moved afterwards. Items with equal texts may end up in either order.
template <typename T, typename Text>
void sortByText(std::vector<T>& items, Text text) {
  std::vector<std::pair<std::u32string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    keys.emplace_back(unicode::codePoints(text(items[i])), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return text(items[a.second]) < text(items[b.second]);
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

// Only the last extension goes: "a.b.wav" gives "a.b". A name whose only dot comes first, such as
// ".wav", is returned whole.
std::string withoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// "tr" then digits, "l", "r", "lr" or "mix", letters in any case.
bool isTrackSuffix(std::string_view suffix) {
  // Requiring three characters keeps a bare "tr" out, which the digit test below would accept
  // because its rest is empty.
  if (suffix.size() < 3 || !asciiCaseEqual(suffix.substr(0, 2), "tr")) return false;
  std::string_view rest = suffix.substr(2);
  if (allAsciiDigits(rest)) return true;
  return asciiCaseEqual(rest, "l") || asciiCaseEqual(rest, "r") || asciiCaseEqual(rest, "lr") ||
         asciiCaseEqual(rest, "mix");
}

// The characters a regular expression's "." does not match: LF, VT, FF, CR, U+0085, U+2028
// and U+2029.
bool hasLineTerminator(std::string_view text) {
  for (char c : text) {
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
  }
  return text.find("\xC2\x85") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Whether a record's day is `day`, compared after NFC.
class DayMatch {
 public:
  explicit DayMatch(std::string_view day) : m_day(day), m_key(unicode::nfc(day)) {}
  bool operator()(const std::string& recordDay) const {
    // The cheap tests come first, so a record's day is normalised only when the texts differ and
    // at least one of them has a non-ASCII byte.
    if (recordDay == m_day) return true;
    if (ascii(recordDay) && ascii(m_day)) return false;  // NFC leaves ASCII as it is
    return unicode::nfc(recordDay) == m_key;
  }

 private:
  static bool ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  // A view, not a copy: the text given to the constructor must outlive this object.
  std::string_view m_day;
  std::string m_key;
};

}  // namespace

bool isDayFolder(std::string_view name) {
  if (name.size() < 3 || !asciiCaseEqual(name.substr(0, 3), "day")) return false;
  std::string_view rest = name.substr(3);
  size_t underscore = rest.find('_');
  // The underscore's index equals the number of characters before it, so "Day7_" has index 1 and
  // is refused while "Day07_" has index 2 and goes on.
  if (underscore == std::string_view::npos || underscore < 2) return false;
  if (!allAsciiDigits(rest.substr(0, underscore))) return false;
  std::string_view date = rest.substr(underscore + 1);
  // Only the shape is checked, not the calendar: month 99 passes. The length test comes first and
  // keeps the fixed positions below in range.
  return date.size() == 10 && allAsciiDigits(date.substr(0, 4)) && date[4] == '-' &&
         allAsciiDigits(date.substr(5, 2)) && date[7] == '-' && allAsciiDigits(date.substr(8, 2));
}

std::vector<std::string> children(const fs::path& folder, bool directories) {
  if (!files::isFolderFollowingOrThrow(folder)) return {};
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) throw PosixError("opendir", folder, errno);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw PosixError("readdir", folder, errno);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == ".." || isHidden(name)) continue;
    // The flag 0 below follows links, unlike Walk: a link to a folder counts as a folder, and a
    // broken link is listed among the entries that are not folders.
    struct stat info {};
    // An entry that cannot be looked at counts as no folder.
    const bool isFolder =
        ::fstatat(::dirfd(dir.get()), name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
    if (isFolder == directories) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> days(const fs::path& projectRoot) {
  std::vector<std::string> names;
  for (MediaKind kind : kRootKinds) {
    for (std::string& name : children(Layout::capturedRoot(projectRoot, kind), true)) {
      if (!isDayFolder(name)) continue;
      // The same day usually lies under both roots. The comparison is exact, so "Day01" and
      // "day01" stay two entries.
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
      }
    }
  }
  sortByText(names, [](const std::string& name) -> const std::string& { return name; });
  return names;
}

std::vector<std::pair<fs::path, std::string>> files(const fs::path& folder) {
  if (!files::isFolderFollowingOrThrow(folder)) return {};
  Walk walk(paths::standardize(folder));
  walk.run();
  if (walk.firstError()) throw *walk.firstError();
  auto& found = walk.found();
  sortByText(found, [](const auto& pair) -> const std::string& { return pair.second; });
  // `found` is a reference into `walk`, so a plain return would copy the whole list.
  return std::move(found);
}

Date recordedAt(const fs::path& file) {
  struct statx info {};
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
    return dates::distantPast();
  }
  auto toDate = [](const struct statx_timestamp& time) {
    timespec spec{static_cast<time_t>(time.tv_sec), static_cast<long>(time.tv_nsec)};
    return dates::fromTimespec(spec);
  };
  // stx_mask tells which times the file system really supplied; a field it does not name must not
  // be used. With creation at 12:00 and modification at 10:00, as when a copy keeps the old
  // modification time, the result is 10:00.
  std::optional<Date> earliest;
  // Not every file system keeps a creation time.
  if (info.stx_mask & STATX_BTIME) earliest = toDate(info.stx_btime);
  if (info.stx_mask & STATX_MTIME) {
    if (std::optional<Date> modified = toDate(info.stx_mtime)) {
      if (!earliest || *modified < *earliest) earliest = modified;
    }
  }
  return earliest.value_or(dates::distantPast());
}

std::optional<SyncGroup> group(std::string_view folderName) {
  constexpr std::string_view kCameraSuffix = "-Cam";
  // The suffix is matched with its exact case and needs at least one character before it: "A-Cam"
  // gives camera "A", "-Cam" alone gives nothing. As this test runs first, "audio-Cam" is a camera
  // too.
  if (folderName.size() > kCameraSuffix.size() &&
      folderName.substr(folderName.size() - kCameraSuffix.size()) == kCameraSuffix) {
    std::string_view letters = folderName.substr(0, folderName.size() - kCameraSuffix.size());
    if (std::all_of(letters.begin(), letters.end(), isAsciiLetter)) {
      return SyncGroup::camera(std::string(letters));
    }
  }
  // Must come before the general "audio-" test, which would otherwise claim this name as well.
  if (asciiCaseEqual(folderName, "audio-f8n")) return SyncGroup::f8n();
  if (folderName.size() >= 6 && asciiCaseEqual(folderName.substr(0, 6), "audio-")) {
    return SyncGroup::dji();
  }
  return std::nullopt;
}

FileClass classify(std::string_view path) {
  const std::string extension = lowerExtension(path);
  if (contains(kExcludedExtensions, extension)) return FileClass::ignored;
  if (PhotoFiles::extensions().count(extension) > 0) return FileClass::ignored;
  std::vector<std::string> folders = splitPath(path);
  // The last component is the file's own name, so a file called "sub" cannot complete the folder
  // pair.
  if (!folders.empty()) folders.pop_back();
  // The two folders must be direct neighbours, at any depth. Writing the bound as i + 1 avoids an
  // unsigned underflow when there are no folders.
  for (size_t i = 0; i + 1 < folders.size(); ++i) {
    if (unicode::lowercased(folders[i]) == "m4root" &&
        unicode::lowercased(folders[i + 1]) == "sub") {
      return FileClass::ignored;
    }
  }
  if (mediaExtensions().count(extension) > 0) return FileClass::media;
  return FileClass::skipped;
}

// "rec7_Tr1" and "rec7_TrLR" both give "rec7", as does a plain "rec7". Only the last suffix is
// removed, so "rec7_Tr1_Tr2" gives "rec7_Tr1", and a name with nothing before the underscore is
// kept whole.
std::string takeKey(std::string_view name) {
  size_t underscore = name.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0) return std::string(name);
  std::string_view first = name.substr(0, underscore);
  if (!isTrackSuffix(name.substr(underscore + 1)) || hasLineTerminator(first)) {
    return std::string(name);
  }
  return std::string(first);
}

Scan scan(std::string_view day, const fs::path& projectRoot, const ProjectState& state) {
  // A day name that is not one folder name names no day folder.
  if (!paths::isSafeComponent(day)) return {};

  // Only the day's own records can name its clips (the keys compare the day after NFC): a key
  // of every record in a big project would cost each day's scan a set the size of the record.
  const DayMatch ofTheDay(day);
  // A record with a kind vouches only for a file under that kind's root. One without a kind is
  // keyed with an empty kind and vouches for the file under either root.
  std::unordered_set<std::string> verifiedKeys;
  std::unordered_set<std::string> kindlessKeys;
  for (const FileRecord& record : state.records) {
    if (!record.verified || !ofTheDay(record.day)) continue;
    const std::string kind = record.kind ? MediaKinds::toRaw(*record.kind) : "";
    std::string key =
        verifiedKey(kind, record.day, record.camera, record.card, record.relativePath);
    // This copy has to be taken before the next line moves the key away.
    if (!record.kind) kindlessKeys.insert(key);
    verifiedKeys.insert(std::move(key));
  }

  // files() standardizes its folder too, so the two texts can be compared. The closing slash keeps
  // a sibling folder whose name merely begins like the root's from matching.
  const std::string rootPrefix = paths::standardize(projectRoot).string() + "/";
  Scan result;
  for (MediaKind rootKind : kRootKinds) {
    const std::string rootKindText = MediaKinds::toRaw(rootKind);
    for (auto& [url, relative] :
         files(Layout::capturedRoot(projectRoot, rootKind) / std::string(day))) {
      const std::string path = url.string();
      std::string id = path.starts_with(rootPrefix) ? path.substr(rootPrefix.size()) : path;
      const std::vector<std::string> pieces = splitPath(relative);
      const std::optional<SyncGroup> clipGroup =
          pieces.size() >= 2 ? group(pieces.front()) : std::nullopt;
      if (!clipGroup) {
        // Without a known group even good media is reported as skipped, including a file lying
        // directly in the day folder; only ignored types stay silent.
        if (classify(relative) != FileClass::ignored) result.skipped.push_back(std::move(id));
        continue;
      }
      // "A-Cam/C1/sub/x.mov" gives card "C1" and path "sub/x.mov"; "A-Cam/x.mov" gives an empty
      // card and path "x.mov". The split must agree with the card and relativePath of the records,
      // or no key would match.
      std::string card;
      std::string pathInCard;
      if (pieces.size() == 2) {
        pathInCard = pieces[1];
      } else {
        card = pieces[1];
        for (size_t i = 2; i < pieces.size(); ++i) {
          if (i > 2) pathInCard += '/';
          pathInCard += pieces[i];
        }
      }
      switch (classify(pathInCard)) {
        case FileClass::ignored:
          continue;
        case FileClass::skipped:
          result.skipped.push_back(std::move(id));
          continue;
        case FileClass::media:
          break;
      }
      SyncClip clip;
      clip.id = std::move(id);
      clip.group = *clipGroup;
      // The lookup uses the root's kind, not clip.kind, which is audio for a sound file lying
      // under the video root.
      clip.verified =
          verifiedKeys.count(verifiedKey(rootKindText, day, pieces.front(), card, pathInCard)) >
              0 ||
          kindlessKeys.count(verifiedKey("", day, pieces.front(), card, pathInCard)) > 0;
      clip.kind = rootKind == MediaKind::audio || contains(kAudioExtensions, lowerExtension(path))
                      ? MediaKind::audio
                      : MediaKind::video;
      clip.recordedAt = recordedAt(url);
      // Only recorder files are grouped into takes; camera clips are given no key here.
      if (!clipGroup->isCamera()) {
        clip.takeKey = takeKey(withoutExtension(url.filename().string()));
      }
      // Moved last, because the recording date and the take key above still read it.
      clip.url = std::move(url);
      result.clips.push_back(std::move(clip));
    }
  }
  // Sorted again because each root's files arrive as a separate sorted run.
  sortByText(result.clips, [](const SyncClip& clip) -> const std::string& { return clip.id; });
  sortByText(result.skipped, [](const std::string& id) -> const std::string& { return id; });
  return result;
}

std::vector<SyncClip> clips(std::string_view day, const fs::path& projectRoot,
                            const ProjectState& state) {
  return scan(day, projectRoot, state).clips;
}

std::int64_t recordedClips(std::string_view day, const ProjectState& state) {
  if (!paths::isSafeComponent(day)) return 0;
  const DayMatch ofTheDay(day);
  std::int64_t clips = 0;
  // Unverified records count as well. The camera field stands for the group folder and
  // relativePath for the path inside the card, as in scan().
  for (const FileRecord& record : state.records) {
    if (!ofTheDay(record.day) || !record.hasSafeLocation() || !group(record.camera)) continue;
    if (classify(record.relativePath) == FileClass::media) ++clips;
  }
  return clips;
}

std::optional<fs::path> readableRoot(const std::vector<fs::path>& roots, const fs::path& main,
                                     BackupScope scope) {
  // The main root wins under every scope. Under any scope but wholeProject, a main root that is no
  // folder gives nothing, even if `roots` holds a usable one.
  if (files::isFolderFollowing(main)) return main;
  if (scope == BackupScope::wholeProject) {
    for (const fs::path& root : roots) {
      if (files::isFolderFollowing(root)) return root;
    }
  }
  return std::nullopt;
}

}  // namespace ardentwick::SyncInventory
