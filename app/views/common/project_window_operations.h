#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/offload/duplicate_prompt.h"
#include "engine/platform/uuid.h"

namespace ardentwick {

class Asker;
class DocumentOpener;
class ErrorAlertPresenter;
class FileManager;
class FolderChooser;

// The model's operations the project window and its sidebar call, one per user action. The
// shell binds them to the model (ProjectWindowAssembly::operations); tests record them instead.
struct ProjectWindowOperations {
  std::function<void()> offload;
  std::function<void(const std::filesystem::path&)> addSourceFolder;
  std::function<void(DuplicateChoice, const Uuid&)> resolveDuplicates;
  std::function<void(const Uuid&)> eject;
  std::function<void(const Uuid&)> useAsCard;
  std::function<void(const Uuid&)> removeFromList;
  std::function<void(const Uuid&)> chooseSubfolder;
  std::function<void(const std::filesystem::path&)> addDestination;
  // Opens a recent project's roots without adopting them; `finished` gets what opening threw,
  // or null, once it is known.
  std::function<void(const std::vector<std::filesystem::path>&,
                     std::function<void(std::exception_ptr)> finished)>
      open;
  // Bytes still to be written to each drive.
  std::function<std::int64_t()> bytesToCopy;
};

// What the window uses of the desktop; each outlives the window. The file manager and the
// document opener are the shell's, handed to every part. The window makes the desktop's own
// error alerts and folder chooser for those left empty; without an asker the pending alerts are
// not shown.
struct ProjectWindowServices {
  FileManager& fileManager;                 // reveals folders and reports
  DocumentOpener& opener;                   // opens reports
  Asker* asker = nullptr;                   // shows the pending alerts
  ErrorAlertPresenter* alerts = nullptr;    // shows the sidebar's error alert
  FolderChooser* chooser = nullptr;         // asks for a destination folder
  std::function<void()> showSettings = {};  // opens the settings window
};

}  // namespace ardentwick
