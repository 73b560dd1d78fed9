#pragma once

#include "app/views/new_project_sheet_view.h"

namespace ardentwick {

class AppModel;

// The new-project sheet's create and continue calls, made on the model: the name as typed,
// the chosen folders and the scope; each answers once with what the model's operation threw.
class ModelNewProjectOperations final : public NewProjectOperations {
 public:
  explicit ModelNewProjectOperations(AppModel& model) : m_model(model) {}

  void createProject(const NewProjectSheetPresenter::CreateRequest& request,
                     Answer answer) override;
  void continueProject(const NewProjectSheetPresenter::ContinueRequest& request,
                       Answer answer) override;

 private:
  AppModel& m_model;
};

}  // namespace ardentwick
