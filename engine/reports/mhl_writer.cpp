/*
 * Turns the summary of an offload into an XML hash list and stores it as a new .mhl file. The
 * document is built completely in memory first, and text taken from file names is made valid UTF-8
 * and then escaped on its way in. Storing, and finding a free name, is left to ReportWriter.
 */
#include "engine/reports/mhl_writer.h"

#include "engine/copy/xxh64.h"
#include "engine/platform/date.h"
#include "engine/platform/unicode.h"
#include "engine/reports/report_writer.h"

namespace ardentwick::MHLWriter {

namespace {

// Replaces the five characters XML reserves, so A&B grows from 3 bytes to 7. Going byte by byte is
// fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
std::string escaped(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&apos;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

std::string timestamp(Date date) { return dates::formatIso8601(date, false); }

}  // namespace

std::string xml(const OffloadSummary& summary) {
  // Doubles as the hashdate of every block: it is the end of the whole offload, not the moment a
  // single file was hashed.
  const std::string finished = timestamp(summary.finishedAt);
  std::string text;
  text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  text += "<hashlist version=\"1.1\">\n";
  text += "  <creatorinfo>\n";
  text += "    <name>Ardentwick</name>\n";
  text += "    <startdate>" + timestamp(summary.startedAt) + "</startdate>\n";
  text += "    <finishdate>" + finished + "</finishdate>\n";
  text += "  </creatorinfo>\n";
  for (const FileResult& result : summary.files) {
    // A hash list never claims a hash that was not computed.
    if (!OffloadSummary::hasHash(result)) continue;
    text += "  <hash>\n";
    // Linux names are bytes; the document is UTF-8.
    text +=
        "    <file>" + escaped(unicode::escapeInvalidBytes(result.file.relativePath)) + "</file>\n";
    text += "    <size>" + std::to_string(result.file.size) + "</size>\n";
    text += "    <lastmodificationdate>" + timestamp(result.file.modified) +
            "</lastmodificationdate>\n";
    text += "    <xxhash64be>" + XXH64::hex(result.xxh64) + "</xxhash64be>\n";
    text += "    <hashdate>" + finished + "</hashdate>\n";
    text += "  </hash>\n";
  }
  text += "</hashlist>\n";
  return text;
}

// The text is built before the folder is created, so an exception while building leaves the disk
// untouched.
std::filesystem::path write(const OffloadSummary& summary, const std::filesystem::path& folder) {
  std::string bytes = xml(summary);
  ReportWriter::createFolder(folder);
  return ReportWriter::storeNew(folder, summary.baseFileName() + ".mhl", bytes);
}

}  // namespace ardentwick::MHLWriter
