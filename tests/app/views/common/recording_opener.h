#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "app/services/document_opener.h"

namespace ardentwick::testing {

// Keeps every request; the PDF viewer is there or not, and each request starts an
// application or not, as the test says.
class RecordingOpener : public DocumentOpener {
 public:
  std::optional<Application> viewer = Application{"viewer.desktop"};
  bool viewerStarts = true;
  std::set<std::filesystem::path> withoutApplication;  // files no default application opens
  std::vector<std::vector<std::filesystem::path>> viewerRequests;
  std::vector<std::filesystem::path> defaultRequests;

  std::optional<Application> pdfViewer() override { return viewer; }
  bool open(const std::vector<std::filesystem::path>& files,
            const Application& application) override {
    EXPECT_EQ(application, viewer);
    viewerRequests.push_back(files);
    return viewerStarts;
  }
  bool open(const std::filesystem::path& file) override {
    defaultRequests.push_back(file);
    return withoutApplication.count(file) == 0;
  }
};

}  // namespace ardentwick::testing
