#pragma once

#include <QPointer>
#include <QWidget>

#include "app/model/folder_asker.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/sheets/new_project_sheet_view.h"

namespace ardentwick {

class AppModel;

// The new-project sheet's create and continue calls, made on the model: the name as typed,
// the chosen folders and the scope; each answers once with what the model's operation threw.
class ModelNewProjectOperations final : public NewProjectOperations {
 public:
  explicit ModelNewProjectOperations(AppModel& model) : m_model(model) {}

  void foldersThere(std::vector<std::optional<std::filesystem::path>> folders,
                    FoldersFound found) override;
  void createProject(const NewProjectSheetPresenter::CreateRequest& request,
                     Answer answer) override;
  void continueProject(const NewProjectSheetPresenter::ContinueRequest& request,
                       Answer answer) override;

 private:
  AppModel& m_model;
};

// The model's folder questions (the source folder to add) as the folder chooser over the
// window: existing folders only, starting at the question's folder, else where drives appear.
class ChooserFolderAsker final : public FolderAsker {
 public:
  ChooserFolderAsker(FolderChooser& chooser, QWidget* window)
      : m_chooser(chooser), m_window(window) {}

  void chooseFolder(const FolderQuestion& question, Answered answered) override;

 private:
  FolderChooser& m_chooser;
  QPointer<QWidget> m_window;
};

}  // namespace ardentwick
