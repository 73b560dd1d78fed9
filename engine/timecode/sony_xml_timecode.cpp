/*
 * Locates a clip's XML sidecar and turns its first timecode change into a start timecode, a frame
 * rate and an optional length. Expat callbacks flatten the document into a list of elements, which
 * is then searched by local name within index ranges. The video format's rate is preferred over
 * the timecode table's count, and the frame number is scaled when the table counts at half the
 * chosen rate. A missing length is tolerated, whereas an unusable start or rate gives nothing.
 */
#include "engine/timecode/sony_xml_timecode.h"

#include <sys/stat.h>

#include <expat.h>

#include <array>
#include <climits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/platform/files.h"
#include "engine/platform/unicode.h"
#include "engine/timecode/text_numbers.h"

namespace ardentwick::SonyXMLTimecode {

namespace {

constexpr size_t kLargestSidecar = 1024 * 1024;
// Expat joins a namespace and a local name with this; XML text can never hold it.
constexpr char kNamespaceSeparator = '\x01';

// The elements of a document in document order. An element's descendants are the elements
// after it up to its `end`, so searches need no recursion however deep the nesting.
struct Element {
  std::string name;                                             // local name
  std::vector<std::pair<std::string, std::string>> attributes;  // local name, value
  // One past the index of the last descendant, set when the element closes. For A holding B and C,
  // the ends are A 3, B 2 and C 3.
  size_t end = 0;

  std::optional<std::string> attribute(std::string_view wanted) const {
    for (const auto& [attributeName, value] : attributes) {
      if (attributeName == wanted) return value;
    }
    return std::nullopt;
  }
};

std::string localName(const XML_Char* name) {
  // Without a separator the name has no namespace and is returned whole.
  std::string_view full(name);
  size_t separator = full.rfind(kNamespaceSeparator);
  return std::string(separator == std::string_view::npos ? full : full.substr(separator + 1));
}

struct Document {
  std::vector<Element> elements;
  // Indexes of the elements not yet closed, innermost last. Indexes are used because pointers
  // would dangle when the element list grows.
  std::vector<size_t> open;
  XML_Parser parser = nullptr;
};

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* document = static_cast<Document*>(data);
  Element element;
  element.name = localName(name);
  // Expat passes names and values alternately, ended by a null name.
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    element.attributes.emplace_back(localName(attributes[i]), attributes[i + 1]);
  }
  // The index must be taken before the element is added, while the list's size is still its
  // position.
  document->open.push_back(document->elements.size());
  document->elements.push_back(std::move(element));
}

void XMLCALL endElement(void* data, const XML_Char*) {
  auto* document = static_cast<Document*>(data);
  // Every element added since this one opened is its descendant, so the current size is its end.
  document->elements[document->open.back()].end = document->elements.size();
  document->open.pop_back();
}

// A document type is read, but no entity is ever expanded or fetched: a document that declares
// one, internal or external, is refused whole. An external subset is never read.
void XMLCALL refuseEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  // Stopping without the option to resume makes XML_Parse report an error, which parseXml turns
  // into an empty result.
  XML_StopParser(static_cast<Document*>(data)->parser, XML_FALSE);
}

std::optional<std::vector<Element>> parseXml(const std::string& text) {
  // XML_Parse takes its length as an int.
  if (text.size() > INT_MAX) return std::nullopt;
  Document document;
  XML_Parser parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  if (parser == nullptr) return std::nullopt;
  document.parser = parser;
  XML_SetUserData(parser, &document);
  XML_SetElementHandler(parser, startElement, endElement);
  XML_SetEntityDeclHandler(parser, refuseEntity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // The text is passed as the final piece, so an element left open is an error. On success, every
  // element therefore has its end set.
  const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || document.elements.empty()) return std::nullopt;
  return std::move(document.elements);
}

// The first element of a local name below `from`, depth first in document order.
std::optional<size_t> first(const std::vector<Element>& elements, size_t from,
                            std::string_view name) {
  // The search begins after the starting element, so that element cannot match itself.
  for (size_t i = from + 1; i < elements[from].end; ++i) {
    if (elements[i].name == name) return i;
  }
  return std::nullopt;
}

struct LtcValue {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  bool dropFrame = false;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four BCD bytes: frames (bit 6 drop frame), seconds, minutes, hours.
std::optional<LtcValue> decodeLtcValue(std::string_view text) {
  // Two hex digits for each of the four bytes. "50203001" gives frames 10 with drop frame set,
  // seconds 20, minutes 30 and hours 1, that is 01:30:20;10.
  if (text.size() != 8) return std::nullopt;
  std::array<int, 4> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    int high = hexDigit(text[2 * i]);
    int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = high * 16 + low;
  }
  LtcValue value;
  // The masks keep only the tens digit's own bits, so the flag bits that share the byte do not add
  // to the number.
  value.frames = ((bytes[0] >> 4) & 3) * 10 + (bytes[0] & 15);
  value.seconds = ((bytes[1] >> 4) & 7) * 10 + (bytes[1] & 15);
  value.minutes = ((bytes[2] >> 4) & 7) * 10 + (bytes[2] & 15);
  value.hours = ((bytes[3] >> 4) & 3) * 10 + (bytes[3] & 15);
  value.dropFrame = (bytes[0] & 0x40) != 0;
  return value;
}

// tcFps doubled, or nothing when the double does not fit 64 bits.
std::optional<std::int64_t> doubled(std::int64_t value) {
  std::int64_t result = 0;
  // The builtin returns true on overflow.
  if (__builtin_mul_overflow(value, 2, &result)) return std::nullopt;
  return result;
}

// Tries the format text first, then the timecode count. "59.94i" counts fields, so it is halved to
// 29.97 before the nearest rate is sought; text that gives no rate falls through to the count.
std::optional<FrameRate> chooseRate(const std::optional<std::string>& formatFps, std::int64_t tcFps,
                                    bool halfStep, bool dropFrame) {
  if (formatFps) {
    std::string_view text = *formatFps;
    const bool interlaced = !text.empty() && text.back() == 'i';
    if (!text.empty() && (text.back() == 'i' || text.back() == 'p')) text.remove_suffix(1);
    if (std::optional<double> fps = TextNumbers::decimal(text)) {
      if (std::optional<FrameRate> rate = FrameRates::nearest(interlaced ? *fps / 2 : *fps)) {
        return rate;
      }
    }
  }
  // With a half step the count is half the video rate: 30 becomes 60, or 59.94 when drop frame is
  // set.
  std::optional<std::int64_t> fps = halfStep ? doubled(tcFps) : std::optional(tcFps);
  if (!fps) return std::nullopt;
  for (FrameRate rate : FrameRates::kAllCases) {
    if (FrameRates::nominal(rate) != *fps) continue;
    switch (rate) {
      case FrameRate::fps29_97:
        if (dropFrame) return rate;
        break;
      // Not chosen from a count, since a count of 24 cannot tell it from 24 fps.
      case FrameRate::fps23_976:
        break;
      case FrameRate::fps24:
      case FrameRate::fps25:
      case FrameRate::fps30:
      case FrameRate::fps50:
      case FrameRate::fps59_94:
      case FrameRate::fps60:
        // 59.94 needs the drop flag and the other rates here need it absent, so a drop-frame count
        // of 25 gives nothing.
        if ((rate == FrameRate::fps59_94) == dropFrame) return rate;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> sidecar(const std::filesystem::path& clip, FileCalls& calls) {
  // The stem drops the last extension: C0001.MP4 leads to C0001M01.XML.
  const std::string base = clip.stem().string();
  for (const char* suffix : {"M01.XML", "M01.xml"}) {
    std::filesystem::path candidate = clip.parent_path() / (base + suffix);
    struct stat info {};
    // Existence is enough here; parse decides whether the file is usable.
    if (calls.stat(candidate.string(), &info) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<Parsed> parse(const std::filesystem::path& sidecarFile, FileCalls& calls) {
  // Without blocking and bounded: a FIFO of that name or a huge file is no sidecar.
  std::optional<files::FileHead> head = files::readHead(sidecarFile, kLargestSidecar, calls);
  // A file longer than the limit is refused instead of being parsed in part.
  if (!head || !head->whole) return std::nullopt;
  std::optional<std::vector<Element>> elements = parseXml(head->bytes);
  if (!elements) return std::nullopt;
  const std::vector<Element>& all = *elements;
  // The first element is the root, and parseXml does not succeed with an empty list.
  if (all[0].name != "NonRealTimeMeta") return std::nullopt;

  std::optional<size_t> table = first(all, 0, "LtcChangeTable");
  if (!table) return std::nullopt;
  std::optional<std::string> tcFpsText = all[*table].attribute("tcFps");
  std::optional<std::int64_t> tcFps = tcFpsText ? TextNumbers::integer(*tcFpsText) : std::nullopt;
  if (!tcFps || *tcFps < 1) return std::nullopt;

  // The first change in document order supplies the start; later ones are not read.
  std::optional<size_t> change = first(all, *table, "LtcChange");
  if (!change) return std::nullopt;
  std::optional<std::string> valueText = all[*change].attribute("value");
  if (!valueText) return std::nullopt;
  std::optional<LtcValue> ltc = decodeLtcValue(*valueText);
  if (!ltc) return std::nullopt;

  std::optional<std::string> halfStepText = all[*table].attribute("halfStep");
  const bool halfStep = halfStepText && unicode::lowercased(*halfStepText) == "true";

  std::optional<std::string> formatFps;
  if (std::optional<size_t> videoFrame = first(all, 0, "VideoFrame")) {
    formatFps = all[*videoFrame].attribute("formatFps");
  }
  std::optional<FrameRate> rate = chooseRate(formatFps, *tcFps, halfStep, ltc->dropFrame);
  if (!rate) return std::nullopt;

  int frames = ltc->frames;
  // A timecode counted at half the video rate names every second frame.
  if (std::optional<std::int64_t> twice = doubled(*tcFps);
      twice && FrameRates::nominal(*rate) == *twice) {
    // With a count of 25 and a rate of 50, frame 12 becomes frame 24. The test compares the rates
    // and not halfStep, so it also holds when the rate came from the format text.
    frames *= 2;
  }
  // The drop-frame separator is used only where the rate supports it; otherwise the flag is
  // ignored.
  const char separator = ltc->dropFrame && FrameRates::supportsDropFrame(*rate) ? ';' : ':';
  std::optional<Timecode> start =
      Timecode::fromString(fmt::format("{:02d}:{:02d}:{:02d}{}{:02d}", ltc->hours, ltc->minutes,
                                       ltc->seconds, separator, frames),
                           *rate);
  if (!start) return std::nullopt;

  std::optional<std::int64_t> duration;
  if (std::optional<size_t> durationElement = first(all, 0, "Duration")) {
    if (std::optional<std::string> text = all[*durationElement].attribute("value")) {
      // A length that is not an integer stays unset and does not fail the document.
      duration = TextNumbers::integer(*text);
    }
  }
  return Parsed{*start, *rate, duration};
}

}  // namespace ardentwick::SonyXMLTimecode
