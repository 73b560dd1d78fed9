#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace ardentwick {

// What the model asks a folder chooser: the text of its accept button, its sentence and the
// folder it opens at (the chooser's own choice when none). Only existing folders can be
// chosen, and no new one made.
struct FolderQuestion {
  QString prompt;
  QString message;
  std::optional<std::filesystem::path> startFolder;

  friend bool operator==(const FolderQuestion&, const FolderQuestion&) = default;
};

// Asks the user for a folder without waiting for the answer: the window shows its chooser,
// tests of the model answer from a script.
class FolderAsker {
 public:
  using Answered = std::function<void(std::optional<std::filesystem::path>)>;

  virtual ~FolderAsker() = default;
  // Shows the chooser. `answered` runs once, on the GUI thread, after this call returned, with
  // the chosen folder or nothing when the user cancelled.
  virtual void chooseFolder(const FolderQuestion& question, Answered answered) = 0;
};

}  // namespace ardentwick
