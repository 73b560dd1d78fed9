/*
 * Reads words and their boxes out of pdftotext's markup in one regex pass, in document order, so a
 * running count supplies each word's page.
 */
#include "tests/support/pdf_words.h"

#include <regex>

#include "tests/support/run_command.h"

namespace ardentwick::testing {

std::vector<PdfWord> pdfWords(const std::filesystem::path& pdf) {
  std::string html = runCommandOrThrow({"pdftotext", "-bbox-layout", pdf.string(), "-"});
  static const std::regex kItem(
      R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  std::vector<PdfWord> words;
  int page = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), kItem), end; it != end; ++it) {
    const std::smatch& match = *it;
    // Group 1 belongs to the word alternative alone, so when it is unmatched the match is a page
    // tag.
    if (!match[1].matched) {
      ++page;
      continue;
    }
    words.push_back(PdfWord{match[4].str(), page, std::stod(match[1].str()),
                            std::stod(match[2].str()), std::stod(match[3].str())});
  }
  return words;
}

}  // namespace ardentwick::testing
