#include "engine/sync_output/template_sequence.h"

#include <archive_entry.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <system_error>

#include "engine/platform/archive_walk.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/reader_file.h"
#include "engine/platform/resources.h"
#include "engine/platform/unicode.h"

namespace ardentwick {

namespace fs = std::filesystem;

TemplateSequenceError::TemplateSequenceError(Kind kind)
    : Error(kind == Kind::unreadable ? "The template project can't be read."
                                     : "The template project has no sequence template."),
      m_kind(kind) {}

namespace TemplateSequence {

namespace {

constexpr size_t kStep = 64 * 1024;
constexpr const char* kPremiereFolder = "04_Project Files/01_Premiere";
constexpr const char* kBundledPrefix = "QOVA Project/04_Project Files/01_Premiere/";

[[noreturn]] void unreadable() {
  throw TemplateSequenceError(TemplateSequenceError::Kind::unreadable);
}

// A number written as a whole text: an optional sign, digits, a fraction, an exponent.
std::optional<double> number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string_view trimmedOf(std::string_view text, std::string_view characters) {
  size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

bool hasPrprojExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return unicode::lowercased(name.substr(dot + 1)) == "prproj";
}

// The state of one walk over a project's XML: which sequence template references which track
// groups, and what every top-level object read so far holds.
class Finder {
 public:
  Finder() : m_parser(XML_ParserCreate(nullptr)) {
    if (m_parser == nullptr) throw std::bad_alloc();
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &Finder::onStart, &Finder::onEnd);
    XML_SetCharacterDataHandler(m_parser, &Finder::onText);
    // Entities are never expanded: a declaration ends the walk as unreadable.
    XML_SetEntityDeclHandler(m_parser, &Finder::onEntityDeclaration);
  }
  ~Finder() { XML_ParserFree(m_parser); }
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  // Takes the next piece of the document; false once the walk is over (answer found, the XML
  // malformed or past a bound), when no more is wanted.
  bool feed(std::string_view piece) {
    if (m_over) return false;
    m_held.append(piece);
    if (m_held.size() < m_heldBeforeParse) return true;
    return parse(false);
  }

  // The end of the document.
  void finish() {
    if (!m_over) parse(true);
  }

  const std::optional<SequenceSettings>& found() const { return m_found; }
  bool malformed() const { return m_malformed; }

 private:
  // The names of the open elements down to the depth that matters; deeper ones are counted.
  static constexpr size_t kKeptDepth = 5;

  bool parse(bool final) {
    if (XML_Parse(m_parser, m_held.data(), static_cast<int>(m_held.size()),
                  final ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      return failed();
    }
    m_parsedBytes += m_held.size();
    m_held.clear();
    if (final) {
      m_over = true;
      return false;
    }
    // expat scans a token it has only part of again from its start on every call, so a long
    // attribute fed in steps costs the square of its length. The next call waits until as
    // many bytes have come as that token holds so far (or as would take it past the bound):
    // each token is scanned a few times.
    const XML_Index at = XML_GetCurrentByteIndex(m_parser);
    const std::uint64_t unfinished = at >= 0 && static_cast<std::uint64_t>(at) <= m_parsedBytes
                                         ? m_parsedBytes - static_cast<std::uint64_t>(at)
                                         : 0;
    if (unfinished > kMaxPieceBytes) {
      m_pastBound = true;
      return failed();
    }
    m_heldBeforeParse =
        static_cast<size_t>(std::min<std::uint64_t>(unfinished, kMaxPieceBytes + 1 - unfinished));
    return true;
  }

  // The parse ended early: stopped at the answer, or the document is unreadable.
  bool failed() {
    m_over = true;
    if (!m_found) m_malformed = true;
    return false;
  }

  // Whether `more` bytes fit beside what the walk keeps and the current object's references.
  bool keepable(std::uint64_t more) const {
    return m_keptBytes + m_sequenceRefsBytes + more <= kMaxKeptBytes;
  }

  // Ends the walk as unreadable from inside a handler.
  void refuse() {
    if (m_pastBound) return;
    m_pastBound = true;
    XML_StopParser(m_parser, XML_FALSE);
  }

  static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Finder*>(data)->start(name, attributes);
  }
  static void XMLCALL onEnd(void* data, const XML_Char* name) {
    static_cast<Finder*>(data)->end(name);
  }
  static void XMLCALL onText(void* data, const XML_Char* text, int length) {
    static_cast<Finder*>(data)->characters(std::string_view(text, static_cast<size_t>(length)));
  }
  static void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
    auto* finder = static_cast<Finder*>(data);
    XML_StopParser(finder->m_parser, XML_FALSE);
  }

  static const XML_Char* attribute(const XML_Char** attributes, std::string_view name) {
    for (int i = 0; attributes[i] != nullptr; i += 2) {
      if (name == attributes[i]) return attributes[i + 1];
    }
    return nullptr;
  }

  bool pathIs(std::initializer_list<std::string_view> below) const {
    if (m_depth != below.size() + 1) return false;
    size_t level = 1;
    for (std::string_view name : below) {
      if (m_path[level++] != name) return false;
    }
    return true;
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    ++m_depth;
    m_textRun = 0;
    if (m_depth > kMaxDepth || ++m_elements > kMaxElements) refuse();
    if (m_depth <= kKeptDepth) m_path.emplace_back(name);
    m_text.clear();
    if (m_depth == 2) {
      m_sequenceName.reset();
      m_sequenceRefs.clear();
      m_sequenceRefsBytes = 0;
      const XML_Char* id = attribute(attributes, "ObjectID");
      m_groupID = id != nullptr ? std::optional<std::string>(id) : std::nullopt;
      if (m_groupID && m_groupID->size() > kMaxReferenceBytes) refuse();
      m_group = Group{};
    } else if (m_depth == 5 && pathIs({"Sequence", "TrackGroups", "TrackGroup", "Second"})) {
      if (const XML_Char* ref = attribute(attributes, "ObjectRef")) {
        const std::string_view text(ref);
        const std::uint64_t bytes = text.size() + kKeptEntryBytes;
        if (text.size() > kMaxReferenceBytes || !keepable(bytes)) {
          refuse();
        } else {
          m_sequenceRefs.emplace_back(text);
          m_sequenceRefsBytes += bytes;
        }
      }
    }
  }

  void characters(std::string_view text) {
    // expat hands text over in pieces as it comes, so a long one is counted here.
    m_textRun += text.size();
    if (m_textRun > kMaxPieceBytes) refuse();
    if (m_depth != 3 && m_depth != 4) return;
    size_t room = kMaxElementText - std::min(kMaxElementText, m_text.size());
    m_text.append(text.substr(0, room));
  }

  void end(const XML_Char* rawName) {
    std::string_view name(rawName);
    if (m_depth == 3 && pathIs({"Sequence", "Name"})) {
      m_sequenceName = m_text;
    } else if (m_depth == 3 && pathIs({"VideoTrackGroup", "FrameRect"})) {
      if (!m_group.rect) m_group.rect = m_text;
    } else if (m_depth == 4 && pathIs({"VideoTrackGroup", "TrackGroup", "FrameRate"})) {
      if (!m_group.ticks) m_group.ticks = m_text;
    } else if (m_depth == 2) {
      if (name == "Sequence" && m_sequenceName == sequenceName) {
        m_candidates.insert(m_candidates.end(), std::make_move_iterator(m_sequenceRefs.begin()),
                            std::make_move_iterator(m_sequenceRefs.end()));
        m_keptBytes += m_sequenceRefsBytes;
      }
      m_sequenceRefs.clear();
      m_sequenceRefsBytes = 0;
      if (m_groupID && m_groups.count(*m_groupID) == 0) {
        const std::uint64_t bytes = m_groupID->size() + kKeptEntryBytes;
        if (keepable(bytes)) {
          m_keptBytes += bytes;
          m_groups.emplace(*m_groupID,
                           name == "VideoTrackGroup" ? settings(m_group) : std::nullopt);
        } else {
          refuse();
        }
      }
      resolve();
    }
    if (m_depth <= kKeptDepth) m_path.pop_back();
    --m_depth;
    m_text.clear();
    m_textRun = 0;
  }

  // The first readable video track group the sequence lists, once the objects it names before
  // that one are known; the sequence may come before or after its groups. An object's entry
  // never changes once made, so the references passed over are not looked at again.
  void resolve() {
    if (m_found) return;
    for (; m_passedOver < m_candidates.size(); ++m_passedOver) {
      auto group = m_groups.find(m_candidates[m_passedOver]);
      if (group == m_groups.end()) return;
      if (!group->second) continue;
      m_found = group->second;
      XML_StopParser(m_parser, XML_FALSE);
      return;
    }
  }

  XML_Parser m_parser;
  bool m_over = false;
  bool m_malformed = false;
  bool m_pastBound = false;
  std::string m_held;  // come, not yet parsed
  size_t m_heldBeforeParse = 0;
  std::uint64_t m_parsedBytes = 0;
  std::uint64_t m_elements = 0;
  size_t m_textRun = 0;  // of the text since the last tag
  std::optional<SequenceSettings> m_found;
  size_t m_depth = 0;
  std::vector<std::string> m_path;
  std::string m_text;
  std::optional<std::string> m_sequenceName;
  std::vector<std::string> m_sequenceRefs;
  std::uint64_t m_sequenceRefsBytes = 0;  // counted as kept
  std::uint64_t m_keptBytes = 0;          // of m_groups and m_candidates
  std::optional<std::string> m_groupID;
  Group m_group;
  std::map<std::string, std::optional<SequenceSettings>> m_groups;
  std::vector<std::string> m_candidates;
  size_t m_passedOver = 0;  // of m_candidates
};

// Hands out a project file's bytes piece by piece; an empty piece is the end. Throws on a
// read failure.
using Source = std::function<std::string_view()>;

SequenceSettings answer(const Finder& finder) {
  if (finder.found()) return *finder.found();
  if (finder.malformed()) unreadable();
  throw TemplateSequenceError(TemplateSequenceError::Kind::sequenceNotFound);
}

// Inflates the gzip stream in 64 KiB steps straight into the walk, never holding more than the
// walk keeps: a small file may inflate to far more than memory holds. Only the first gzip
// member is read.
SequenceSettings walkGzip(std::string_view first, const Source& source) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) unreadable();
  std::unique_ptr<z_stream, decltype(&inflateEnd)> cleanup(&stream, inflateEnd);
  Finder finder;
  std::array<char, kStep> output;
  std::uint64_t inflated = 0;
  std::string_view input = first;
  while (!input.empty()) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      int status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) unreadable();
      size_t produced = output.size() - stream.avail_out;
      inflated += produced;
      if (inflated > kMaxDocumentBytes) unreadable();
      if (produced > 0 && !finder.feed(std::string_view(output.data(), produced))) {
        return answer(finder);
      }
      if (status == Z_STREAM_END) {
        finder.finish();
        return answer(finder);
      }
      if (status == Z_BUF_ERROR && produced == 0) break;  // wants more input
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    input = source();
  }
  // The input ended inside the stream.
  unreadable();
}

SequenceSettings walkPlain(std::string_view first, const Source& source) {
  Finder finder;
  std::uint64_t read = 0;
  for (std::string_view piece = first; !piece.empty(); piece = source()) {
    read += piece.size();
    if (read > kMaxDocumentBytes) unreadable();
    if (!finder.feed(piece)) return answer(finder);
  }
  finder.finish();
  return answer(finder);
}

// Looks at the first two bytes to choose gzip or plain XML, then walks the rest.
SequenceSettings walk(const Source& source) {
  std::string head;
  std::string_view piece = source();
  while (!piece.empty() && head.size() + piece.size() < 2) {
    head.append(piece);
    piece = source();
  }
  head.append(piece);
  const bool gzip = head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1F &&
                    static_cast<unsigned char>(head[1]) == 0x8B;
  return gzip ? walkGzip(head, source) : walkPlain(head, source);
}

// The name of a project file directly in the built-in template's editor folder, or nothing.
std::optional<std::string> bundledProjectName(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr || archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
  std::string_view name(raw);
  if (name.substr(0, std::string_view(kBundledPrefix).size()) != kBundledPrefix) {
    return std::nullopt;
  }
  std::string file(name.substr(std::string_view(kBundledPrefix).size()));
  if (!paths::isSafeComponent(file) || file.front() == '.' || !hasPrprojExtension(file)) {
    return std::nullopt;
  }
  return file;
}

const Logger& logger() {
  static const Logger instance("template-sequence");
  return instance;
}

// A project file read through a descriptor: in the helper, the one the parent opened.
SequenceSettings readDescriptor(int fd) {
  std::array<char, kStep> buffer;
  return walk([&]() -> std::string_view {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) throw PosixError("read", "/proc/self/fd/" + std::to_string(fd), errno);
    return std::string_view(buffer.data(), static_cast<size_t>(got));
  });
}

SequenceSettings readBundledInProcess(const fs::path& archivePath) {
  try {
    // The first pass finds the first project by name, the second streams it.
    std::optional<std::string> first;
    {
      ArchiveWalk entries(archivePath);
      while (archive_entry* entry = entries.next()) {
        std::optional<std::string> name = bundledProjectName(entry);
        if (name && (!first || unicode::less(*name, *first))) first = name;
      }
    }
    if (!first) unreadable();

    ArchiveWalk entries(archivePath);
    while (archive_entry* entry = entries.next()) {
      if (bundledProjectName(entry) != first) continue;
      return walk([&]() -> std::string_view {
        while (std::optional<ArchiveWalk::Block> block = entries.read()) {
          if (block->size > 0) return {static_cast<const char*>(block->data), block->size};
        }
        return {};
      });
    }
  } catch (const ArchiveWalkError&) {
    unreadable();
  }
  unreadable();
}

// The helper's reply: "S" and the rate's place in FrameRates::kAllCases, the width and the
// height; "U" unreadable; "N" no sequence template; "E" and the errno of a failed read.
std::string encode(const SequenceSettings& settings) {
  const auto rate =
      std::find(FrameRates::kAllCases.begin(), FrameRates::kAllCases.end(), settings.rate) -
      FrameRates::kAllCases.begin();
  std::array<char, 64> number;
  std::string reply = "S" + std::to_string(rate);
  for (double value : {settings.size.width, settings.size.height}) {
    auto [end, error] = std::to_chars(number.data(), number.data() + number.size(), value);
    reply += ' ';
    reply.append(number.data(), end);
  }
  return reply;
}

SequenceSettings decode(std::string_view reply, const fs::path& file) {
  if (reply == "U") unreadable();
  if (reply == "N") throw TemplateSequenceError(TemplateSequenceError::Kind::sequenceNotFound);
  if (!reply.empty() && reply.front() == 'E') {
    int code = 0;
    std::from_chars(reply.data() + 1, reply.data() + reply.size(), code);
    throw PosixError("read", file, code);
  }
  if (reply.empty() || reply.front() != 'S') unreadable();
  reply.remove_prefix(1);
  size_t rate = 0;
  double width = 0;
  double height = 0;
  const char* at = reply.data();
  const char* end = reply.data() + reply.size();
  auto parsed = std::from_chars(at, end, rate);
  if (parsed.ec != std::errc() || rate >= FrameRates::kAllCases.size() || parsed.ptr == end) {
    unreadable();
  }
  parsed = std::from_chars(parsed.ptr + 1, end, width);
  if (parsed.ec != std::errc() || parsed.ptr == end) unreadable();
  parsed = std::from_chars(parsed.ptr + 1, end, height);
  if (parsed.ec != std::errc()) unreadable();
  return SequenceSettings{FrameRates::kAllCases[rate], {width, height}};
}

// Has the helper read the opened file ("P": a project, "B": the built-in archive).
SequenceSettings inHelper(const fs::path& file, const ReaderFile::OpenedFile& opened, char kind) {
  const ReaderFile::Answer answer = ReaderFile::call(
      file, opened, {kJobName, std::string(1, kind), kLimits, "the template project's read"},
      logger());
  if (!answer.ok()) unreadable();
  return decode(answer.reply, file);
}

}  // namespace

SequenceSettings fallback() { return {FrameRate::fps23_976, {3840, 2160}}; }

SequenceSettings defaults(const std::optional<fs::path>& templateFolder,
                          const std::optional<fs::path>& supportDir) {
  return defaults(templateFolder, supportDir, Resources::url("QOVATemplate", "zip"));
}

SequenceSettings defaults(const std::optional<fs::path>& templateFolder,
                          const std::optional<fs::path>& supportDir,
                          const std::optional<fs::path>& archive) {
  auto firstReadable = [](const fs::path& folder) -> std::optional<SequenceSettings> {
    for (const fs::path& project : premiereProjects(folder)) {
      try {
        return read(project);
      } catch (const std::exception&) {
        // The next project is tried.
      }
    }
    return std::nullopt;
  };
  if (templateFolder) {
    if (std::optional<SequenceSettings> found = firstReadable(*templateFolder)) return *found;
  }
  if (supportDir) {
    fs::path installed = *supportDir / "Template" / "QOVA Project";
    std::error_code error;
    if (fs::exists(installed, error)) return firstReadable(installed).value_or(fallback());
  }
  try {
    return readBundled(archive);
  } catch (const std::exception&) {
    return fallback();
  }
}

SequenceSettings read(const fs::path& prproj) {
  // Without blocking, so that a FIFO with a project's name cannot hang the read.
  const ReaderFile::OpenedFile opened = ReaderFile::OpenedFile::open(prproj, systemFileCalls());
  if (opened.error() != 0) {
    throw PosixError(opened.fd() < 0 ? "open" : "fstat", prproj, opened.error());
  }
  if (!opened.regular()) unreadable();
  return inHelper(prproj, opened, 'P');
}

SequenceSettings readBundled() { return readBundled(Resources::url("QOVATemplate", "zip")); }

SequenceSettings readBundled(const std::optional<fs::path>& archivePath) {
  if (!archivePath) unreadable();
  // A regular file only: a FIFO in its place answers at once.
  const ReaderFile::OpenedFile opened =
      ReaderFile::OpenedFile::open(*archivePath, systemFileCalls());
  if (!opened.regular()) unreadable();
  return inHelper(*archivePath, opened, 'B');
}

std::string runJob(std::string_view request, std::span<const int> fds) {
  if (request.size() != 1 || fds.size() != 1) throw Error("a template read takes one file");
  try {
    if (request[0] == 'P') return encode(readDescriptor(fds[0]));
    if (request[0] == 'B') {
      // The descriptor's own file, whatever became of its name since the parent opened it.
      return encode(readBundledInProcess("/proc/self/fd/" + std::to_string(fds[0])));
    }
  } catch (const TemplateSequenceError& error) {
    return error.kind() == TemplateSequenceError::Kind::unreadable ? "U" : "N";
  } catch (const PosixError& error) {
    return "E" + std::to_string(error.code());
  }
  throw Error("no such template read");
}

std::vector<fs::path> premiereProjects(const fs::path& folder) {
  std::vector<fs::path> projects;
  std::error_code error;
  fs::directory_iterator entries(folder / kPremiereFolder, error);
  if (error) return {};
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (name.empty() || name.front() == '.' || !hasPrprojExtension(name)) continue;
    projects.push_back(entries->path());
  }
  if (error) return {};
  std::stable_sort(projects.begin(), projects.end(), [](const fs::path& a, const fs::path& b) {
    return unicode::less(a.filename().string(), b.filename().string());
  });
  return projects;
}

std::optional<FrameSize> frameSize(std::string_view rectangle) {
  std::vector<double> numbers;
  size_t start = 0;
  while (start <= rectangle.size()) {
    size_t comma = rectangle.find(',', start);
    std::string_view piece = rectangle.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty()) {
      if (std::optional<double> value = number(trimmedOf(piece, " \t"))) numbers.push_back(*value);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (numbers.size() != 4) return std::nullopt;
  double left = numbers[0], top = numbers[1], right = numbers[2], bottom = numbers[3];
  if (!(left < right) || !(top < bottom)) return std::nullopt;
  return FrameSize{right - left, bottom - top};
}

FrameRate nearestRate(double ticksPerFrame) {
  const double fps = kTicksPerSecond / ticksPerFrame;
  FrameRate best = FrameRates::kAllCases.front();
  double bestDistance = std::abs(fps - FrameRates::framesPerSecond(best));
  for (FrameRate rate : FrameRates::kAllCases) {
    double distance = std::abs(fps - FrameRates::framesPerSecond(rate));
    if (distance < bestDistance) {
      best = rate;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<SequenceSettings> settings(const Group& group) {
  if (!group.ticks) return std::nullopt;
  std::optional<double> ticks = number(unicode::trimmed(*group.ticks));
  if (!ticks || !(*ticks > 0) || !group.rect) return std::nullopt;
  std::optional<FrameSize> size = frameSize(*group.rect);
  if (!size) return std::nullopt;
  return SequenceSettings{nearestRate(*ticks), *size};
}

}  // namespace TemplateSequence
}  // namespace ardentwick
