#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ardentwick::testing {

// One word of a PDF as poppler lays it out.
struct PdfWord {
  std::string text;
  int page;  // from 1
  double left, top, right;
};

// Every word of the document with its page and box, in points from the top-left corner, read
// with `pdftotext -bbox-layout`. Throws CommandFailed.
std::vector<PdfWord> pdfWords(const std::filesystem::path& pdf);

}  // namespace ardentwick::testing
