#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/views/common/folder_chooser.h"

namespace ardentwick::testing {

// A folder chooser that shows nothing: it keeps each request, and the test answers for the user.
class ScriptedChooser : public FolderChooser {
 public:
  void chooseFolder(QWidget*, const FolderRequest& request, Answer answer) override {
    requests.push_back(request);
    m_pending = std::move(answer);
  }

  bool isAsking() const { return static_cast<bool>(m_pending); }
  // The user picks a folder, or cancels with nothing.
  void answer(std::optional<std::filesystem::path> folder) {
    Answer pending = std::move(m_pending);
    m_pending = nullptr;
    pending(std::move(folder));
  }

  std::vector<FolderRequest> requests;

 private:
  Answer m_pending;
};

}  // namespace ardentwick::testing
