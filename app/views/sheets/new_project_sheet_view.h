#pragma once

#include <QDialog>
#include <QPointer>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/model_values.h"
#include "app/views/common/error_alert.h"
#include "app/views/sheets/new_project_sheet_presenter.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ardentwick {

class AppModel;
class AppSettings;
class ElidedLabel;
class FolderChooser;

// The model's two operations the sheet calls. Each answers exactly once, on the GUI thread, with
// what it threw, or nothing when it returned.
class NewProjectOperations {
 public:
  using Answer = std::function<void(std::exception_ptr)>;
  using FoldersFound = std::function<void(std::vector<std::optional<NamedFolder>>)>;

  virtual ~NewProjectOperations() = default;
  // Each folder given, with the name it is shown by, where something is there now, none in its
  // place otherwise; looked at off the GUI thread, since a drive may hang, and answered on it.
  virtual void foldersThere(std::vector<std::optional<std::filesystem::path>> folders,
                            FoldersFound found) = 0;
  virtual void createProject(const NewProjectSheetPresenter::CreateRequest& request,
                             Answer answer) = 0;
  virtual void continueProject(const NewProjectSheetPresenter::ContinueRequest& request,
                               Answer answer) = 0;
};

// The new-project sheet: a name with its date or job-number prefix, the main and backup
// drives, Create; "already exists" offers to continue that project. Window-modal over the
// window; a new one is made for every presentation (present()).
class NewProjectSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;

  NewProjectSheet(AppSettings& settings, NewProjectOperations& operations, FolderChooser& chooser,
                  QWidget* window, NewProjectSheetPresenter::Today today = dates::now);
  ~NewProjectSheet() override;

  // Opens a new sheet over the window (open(), never exec()); it deletes itself when it closes.
  static NewProjectSheet* present(AppSettings& settings, NewProjectOperations& operations,
                                  FolderChooser& chooser, QWidget* window);

  NewProjectSheetPresenter& presenter() { return m_presenter; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct FolderRow {
    QLabel* icon = nullptr;
    ElidedLabel* text = nullptr;
    QToolButton* remove = nullptr;
    QPushButton* choose = nullptr;
  };

  QWidget* folderRow(FolderRow& row, bool isOptional, const char* name);
  void refresh();
  void refreshFolder(FolderRow& row, const std::optional<std::filesystem::path>& folder,
                     bool isOptional);
  void focusNameAtEnd();
  // Looks for the folders and learns their names off the GUI thread; `remembered`: they are
  // the remembered ones, which fill their rows once found.
  void lookFor(std::vector<std::optional<std::filesystem::path>> folders, bool remembered);
  void chooseFolder(bool backup);
  void create();
  void continueExisting();
  void askAboutExisting();

  NewProjectSheetPresenter m_presenter;
  NewProjectOperations& m_operations;
  FolderChooser& m_chooser;
  DialogErrorAlertPresenter m_alertPresenter;
  std::unique_ptr<ErrorAlert> m_alert;

  QButtonGroup* m_naming = nullptr;
  QLineEdit* m_name = nullptr;
  QLabel* m_folderHint = nullptr;
  FolderRow m_main;
  FolderRow m_backup;
  QCheckBox* m_capturedOnly = nullptr;
  QLabel* m_createReason = nullptr;
  QPushButton* m_create = nullptr;
  QPointer<QDialog> m_question;
  // The names of the folders shown, as they came back; a folder shows its own last component
  // until its name is known.
  std::map<std::filesystem::path, QString> m_folderNames;
};

// Shows a new sheet over the window whenever the model's isShowingNewProject becomes true, and
// sets the flag back to false when the sheet closes in any way.
class NewProjectSheetBinding : public QObject {
  Q_OBJECT

 public:
  NewProjectSheetBinding(AppModel& model, NewProjectOperations& operations, FolderChooser& chooser,
                         QWidget* window);

  NewProjectSheet* sheet() const { return m_sheet; }

 private:
  void flagChanged();

  AppModel& m_model;
  NewProjectOperations& m_operations;
  FolderChooser& m_chooser;
  QPointer<QWidget> m_window;
  QPointer<NewProjectSheet> m_sheet;
};

}  // namespace ardentwick
