/*
 * Passes the new-project sheet's requests on to the application model and a folder question to the
 * chooser, moving each callback along so that the answer goes directly to whoever asked.
 */
#include "app/shell/model_operations.h"

#include <string>
#include <utility>

#include "app/model/app_model.h"

namespace ardentwick {

void ModelNewProjectOperations::foldersThere(
    std::vector<std::optional<std::filesystem::path>> folders, FoldersFound found) {
  m_model.foldersThere(std::move(folders), std::move(found));
}

void ModelNewProjectOperations::createProject(
    const NewProjectSheetPresenter::CreateRequest& request, Answer answer) {
  // The name crosses from QString to UTF-8 here and is otherwise passed as typed.
  m_model.createProject(request.name.toStdString(), request.main, request.backup, request.scope,
                        std::move(answer));
}

void ModelNewProjectOperations::continueProject(
    const NewProjectSheetPresenter::ContinueRequest& request, Answer answer) {
  m_model.continueProject(request.name.toStdString(), request.main, request.backup,
                          std::move(answer));
}

void ChooserFolderAsker::chooseFolder(const FolderQuestion& question, Answered answered) {
  // m_window is a QPointer, null once the window is destroyed; a question arriving after that
  // opens no chooser.
  if (!m_window) return;
  FolderRequest request;
  request.prompt = question.prompt;
  request.message = question.message;
  // Without one the chooser opens where drives appear, looked for off the GUI thread.
  if (question.startFolder) request.start = *question.startFolder;
  m_chooser.chooseFolder(m_window, request, std::move(answered));
}

}  // namespace ardentwick
