#pragma once

#include <filesystem>
#include <vector>

#include "app/services/file_manager.h"

namespace ardentwick::testing {

// Keeps every list of items it was asked to show.
class RecordingFileManager : public FileManager {
 public:
  void showItems(const std::vector<std::filesystem::path>& items) override {
    shown.push_back(items);
  }

  std::vector<std::vector<std::filesystem::path>> shown;
};

}  // namespace ardentwick::testing
