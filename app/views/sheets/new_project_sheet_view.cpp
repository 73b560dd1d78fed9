/*
 * Builds the new-project dialog and keeps its widgets in step with a presenter that holds the
 * field values and the rules. User input goes into the presenter first, and refresh() then writes
 * its whole state back to the widgets, so the widgets are never the source of truth. Folder
 * lookups and the create and continue calls go out through an operations interface and answer
 * later, possibly after the dialog is gone, which is why those callbacks hold a guarded pointer. A
 * separate binding opens the dialog when a model flag turns true and resets that flag once the
 * dialog has finished.
 */
#include "app/views/sheets/new_project_sheet_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileIconProvider>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The length is passed along with the bytes, so the conversion does not depend on a terminating
// zero.
QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), bytes.size()); }

// Auto-default is turned off because a push button in a QDialog otherwise becomes the default when
// it gets focus, and Return would press it. This way Return stays with the button that is
// explicitly made the default.
QPushButton* button(const QString& label, const char* name, QWidget* parent = nullptr) {
  auto* result = new QPushButton(label, parent);
  result->setObjectName(name);
  result->setAutoDefault(false);
  return result;
}

}  // namespace

// Builds every widget before the closing refresh(), which dereferences all of them; a widget that
// refresh() touches must therefore be created above that call. The folder rows stay empty here,
// since the remembered folders are looked for only when the sheet is shown.
NewProjectSheet::NewProjectSheet(AppSettings& settings, NewProjectOperations& operations,
                                 FolderChooser& chooser, QWidget* window,
                                 NewProjectSheetPresenter::Today today)
    : QDialog(window),
      m_presenter(settings, std::move(today)),
      m_operations(operations),
      m_chooser(chooser),
      m_alertPresenter(this) {
  setObjectName("newProjectSheet");
  setWindowTitle(QStringLiteral("New Project"));
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  // The dialog follows its layout's size hint. The content has a fixed width, so showing or hiding
  // the folder hint changes only the height.
  column->setSizeConstraint(QLayout::SetFixedSize);
  column->setContentsMargins(0, 20, 0, 20);
  column->setSpacing(0);
  auto* content = new QWidget;
  // With the 20-pixel margins on both sides, a width of 520 leaves 480 for the rows.
  content->setFixedWidth(kWidth);
  column->addWidget(content);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->setSpacing(8);

  auto* title = new QLabel(QStringLiteral("New Project"));
  title->setObjectName("sheetTitle");
  QFont headline = title->font();
  headline.setBold(true);
  headline.setPointSizeF(headline.pointSizeF() * 1.15);
  title->setFont(headline);
  title->setAlignment(Qt::AlignHCenter);
  layout->addWidget(title);

  // The name.
  auto* nameGroup = new QGroupBox;
  auto* nameForm = new QFormLayout(nameGroup);
  nameForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto* picker = new QWidget;
  picker->setObjectName("namingPicker");
  auto* segments = new QHBoxLayout(picker);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  m_naming = new QButtonGroup(this);
  m_naming->setExclusive(true);
  const std::pair<ProjectNamingStyle, const char*> styles[] = {
      {ProjectNamingStyle::date, "dateStyleButton"},
      {ProjectNamingStyle::jobNumber, "jobNumberStyleButton"}};
  for (const auto& [style, name] : styles) {
    QPushButton* segment = button(
        style == ProjectNamingStyle::date ? QStringLiteral("Date") : QStringLiteral("Job number"),
        name);
    segment->setCheckable(true);
    // A segment can be reached with Tab but takes no focus when clicked, so a click does not pull
    // the focus out of the name field.
    segment->setFocusPolicy(Qt::TabFocus);
    // The enum value doubles as the button id: the click handler casts it back to a style, and
    // refresh() finds the button to check by the same number.
    m_naming->addButton(segment, static_cast<int>(style));
    segments->addWidget(segment, 1);
  }
  nameForm->addRow(QStringLiteral("Name starts with"), picker);
  m_name = new QLineEdit;
  m_name->setObjectName("projectNameField");
  nameForm->addRow(QStringLiteral("Project name"), m_name);
  layout->addWidget(nameGroup);
  m_folderHint = ViewStyle::footer(QString());
  m_folderHint->setObjectName("folderHint");
  layout->addWidget(m_folderHint);
  // idClicked comes only from a click, not from the setChecked() in refresh(), so refreshing
  // cannot change the style again. The presenter rewrites the prefix inside the name, hence the
  // cursor is put back at the end for typing to go on.
  connect(m_naming, &QButtonGroup::idClicked, this, [this](int id) {
    m_presenter.setNamingStyle(static_cast<ProjectNamingStyle>(id));
    refresh();
    focusNameAtEnd();
  });
  // textEdited is emitted for the user's edits but not for setText(), so the text that refresh()
  // writes does not come back here as a new name.
  connect(m_name, &QLineEdit::textEdited, this, [this](const QString& name) {
    m_presenter.setName(name);
    refresh();
  });

  // The drives.
  auto* drives = new QGroupBox(QStringLiteral("Drives"));
  auto* drivesForm = new QFormLayout(drives);
  drivesForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  drivesForm->addRow(QStringLiteral("Main drive"), folderRow(m_main, false, "main"));
  drivesForm->addRow(QStringLiteral("Backup drive"), folderRow(m_backup, true, "backup"));
  m_capturedOnly = new QCheckBox(QStringLiteral("Backup drive: footage and audio only"));
  m_capturedOnly->setObjectName("capturedOnlyCheckbox");
  drivesForm->addRow(m_capturedOnly);
  layout->addWidget(drives);
  QLabel* drivesFooter = ViewStyle::footer(
      QStringLiteral("A project folder is created from the QOVA template on each drive."));
  drivesFooter->setObjectName("drivesFooter");
  layout->addWidget(drivesFooter);
  // Unlike the two signals above, toggled is also emitted by setChecked(), so refresh() has to
  // block it while it writes the value. No refresh follows here, as the box already shows its new
  // state.
  connect(m_capturedOnly, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.setBackupCapturedOnly(on); });

  // Cancel and Create.
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 12, 0, 0);
  buttons->addStretch(1);
  // Why Create is disabled, beside it.
  m_createReason = ViewStyle::footer(QString());
  m_createReason->setObjectName("createReason");
  m_createReason->setWordWrap(false);
  buttons->addWidget(m_createReason, 0, Qt::AlignVCenter);
  buttons->addSpacing(8);
  QPushButton* cancel = button(QStringLiteral("Cancel"), "cancelButton");
  m_create = button(QStringLiteral("Create"), "createButton");
  // Return presses Create, the only default button of the sheet; while Create is disabled, Return
  // creates nothing.
  m_create->setDefault(true);
  ViewStyle::makeProminent(m_create);
  for (QPushButton* large : {cancel, m_create}) large->setMinimumHeight(30);
  buttons->addWidget(cancel);
  buttons->addWidget(m_create);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_create, &QPushButton::clicked, this, &NewProjectSheet::create);

  ViewStyle::alignFormLabels(content);

  // The alert reads and clears the error through the presenter and keeps no copy here. Nothing
  // announces a changed error, so the code that ends a call has to invoke slotChanged() itself.
  // The alert is declared after the presenter and the alert presenter it uses, and is therefore
  // destroyed before them.
  m_alert = std::make_unique<ErrorAlert>(
      m_alertPresenter, [this] { return m_presenter.error(); },
      [this] { m_presenter.clearError(); });
  refresh();
}

NewProjectSheet::~NewProjectSheet() = default;

NewProjectSheet* NewProjectSheet::present(AppSettings& settings, NewProjectOperations& operations,
                                          FolderChooser& chooser, QWidget* window) {
  // The date source is left at its default here; only direct construction can pass another one.
  auto* sheet = new NewProjectSheet(settings, operations, chooser, window);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the caller gets the pointer while the sheet is still up and can
  // connect to finished in time.
  sheet->open();
  return sheet;
}

// Fills the given row struct with its widgets and returns their container, which gets its parent
// when the caller adds it to a form. The name becomes the start of the object names: "main" gives
// "mainFolderIcon", "mainFolderText" and "mainChooseButton".
QWidget* NewProjectSheet::folderRow(FolderRow& row, bool isOptional, const char* name) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  const QString prefix = QString::fromUtf8(name);
  row.icon = new QLabel;
  row.icon->setObjectName(prefix + "FolderIcon");
  row.icon->setFixedSize(18, 18);
  row.text = new ElidedLabel;
  row.text->setObjectName(prefix + "FolderText");
  layout->addWidget(row.icon);
  layout->addWidget(row.text, 1);
  // Only the optional row gets a remove button; for the other one the pointer stays null, which
  // refreshFolder() checks. The handler always clears the backup folder, so this flag really means
  // the backup row, and a second optional row would need its own handler.
  if (isOptional) {
    row.remove = new QToolButton;
    row.remove->setObjectName(prefix + "RemoveButton");
    row.remove->setAutoRaise(true);
    row.remove->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill"),
                                          palette().color(QPalette::PlaceholderText)));
    row.remove->setToolTip(QStringLiteral("Remove"));
    row.remove->setAccessibleName(QStringLiteral("Remove"));
    layout->addWidget(row.remove);
    connect(row.remove, &QToolButton::clicked, this, [this] {
      m_presenter.setBackupFolder(std::nullopt);
      refresh();
    });
  }
  row.choose = button(QStringLiteral("Choose\u2026"), "");
  row.choose->setObjectName(prefix + "ChooseButton");
  layout->addWidget(row.choose);
  // Copied into a local so that the lambda captures it by value, as the click comes long after
  // this function has returned.
  bool backup = isOptional;
  connect(row.choose, &QPushButton::clicked, this, [this, backup] { chooseFolder(backup); });
  return holder;
}

// The prefix has to be filled in before refresh() so that the field shows it when the cursor is
// placed. The lookup comes last and answers later, so the sheet appears without waiting for a slow
// drive.
void NewProjectSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_presenter.prefill();
  refresh();
  focusNameAtEnd();
  lookFor(m_presenter.rememberedFolders(), true);
}

void NewProjectSheet::lookFor(std::vector<std::optional<fs::path>> folders, bool remembered) {
  // The sheet deletes itself on closing and a drive may answer after that, so the callback holds a
  // guarded pointer instead of a plain this.
  QPointer<NewProjectSheet> sheet = this;
  m_operations.foldersThere(
      std::move(folders), [sheet, remembered](std::vector<std::optional<NamedFolder>> found) {
        if (!sheet) return;
        std::vector<std::optional<fs::path>> there;
        // A folder that was not found still adds an empty entry, so the positions match the
        // request: with the main folder missing and the backup found, the list is {none, backup
        // path}. Skipping the missing one would put the backup in the main folder's place.
        for (const std::optional<NamedFolder>& folder : found) {
          if (folder) sheet->m_folderNames[folder->path] = text(folder->name);
          there.push_back(folder ? std::optional(folder->path) : std::nullopt);
        }
        if (remembered) sheet->m_presenter.rememberedThere(there);
        // Also needed for a folder the user has just chosen: its row showed the last path
        // component and can now show the learned name.
        sheet->refresh();
      });
}

// Writes the complete presenter state into the widgets and may be called at any time after
// construction. Each change to the presenter that affects another widget has to be followed by it,
// as the presenter sends no signals.
void NewProjectSheet::refresh() {
  {
    QSignalBlocker blocker(m_naming);
    m_naming->button(static_cast<int>(m_presenter.namingStyle()))->setChecked(true);
  }
  // Setting the text moves the cursor to the end, even when the text is the same. The comparison
  // leaves the cursor alone while the user types in the middle of the name.
  if (m_name->text() != m_presenter.name()) m_name->setText(m_presenter.name());
  std::optional<QString> hint = m_presenter.folderHint();
  m_folderHint->setText(hint.value_or(QString()));
  m_folderHint->setVisible(hint.has_value());
  refreshFolder(m_main, m_presenter.mainFolder(), false);
  refreshFolder(m_backup, m_presenter.backupFolder(), true);
  {
    // Without the blocker, setChecked() would emit toggled and send the value straight back into
    // the presenter.
    QSignalBlocker blocker(m_capturedOnly);
    m_capturedOnly->setChecked(m_presenter.backupCapturedOnly());
  }
  m_capturedOnly->setEnabled(m_presenter.canChooseCapturedOnly());
  // The fields may be complete while a call is still running, so both conditions are needed to
  // keep Create disabled until the answer.
  m_create->setEnabled(m_presenter.canCreate() && !m_presenter.isWorking());
  const std::optional<QString> reason = m_presenter.createReason();
  m_createReason->setText(reason.value_or(QString()));
  m_createReason->setVisible(reason.has_value());
}

void NewProjectSheet::refreshFolder(FolderRow& row, const std::optional<fs::path>& folder,
                                    bool isOptional) {
  if (!folder) {
    row.icon->hide();
    row.text->setText(NewProjectSheetPresenter::emptyFolderText(isOptional));
    row.text->setSecondary(true);
    row.text->setToolTip(QString());
  } else {
    QString path = QFile::decodeName(folder->c_str());
    // The folder icon, not the folder's own: looking the folder up could wait on its drive.
    row.icon->setPixmap(QFileIconProvider().icon(QFileIconProvider::Folder).pixmap(18, 18));
    row.icon->show();
    // The map is filled by lookFor(). Until the name is known, "/drives/a/Footage" shows as
    // "Footage", while the tooltip carries the full path in either case.
    auto name = m_folderNames.find(*folder);
    row.text->setText(name != m_folderNames.end() ? name->second
                                                  : QFile::decodeName(folder->filename().c_str()));
    row.text->setSecondary(false);
    row.text->setToolTip(path);
  }
  if (row.remove) row.remove->setVisible(folder.has_value());
}

void NewProjectSheet::focusNameAtEnd() {
  // The field editor exists only once the sheet is on screen; then the user types the rest of
  // the name right after the prefix.
  QPointer<QLineEdit> field = m_name;
  // Both timers have a context object, so they are dropped if it is destroyed first. The second
  // delay lets the focus change settle before end(false) moves the cursor to the end without
  // selecting anything.
  QTimer::singleShot(200, this, [field] {
    if (!field) return;
    field->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(50, field, [field] { field->end(false); });
  });
}

// The folder current at the click is captured for the answer: it decides where the chooser opens,
// and it is what remains when the user cancels.
void NewProjectSheet::chooseFolder(bool backup) {
  const std::optional<fs::path> current =
      backup ? m_presenter.backupFolder() : m_presenter.mainFolder();
  m_chooser.chooseFolder(this, NewProjectSheetPresenter::folderRequest(current),
                         [this, backup, current](std::optional<fs::path> answer) {
                           std::optional<fs::path> chosen =
                               NewProjectSheetPresenter::chosenFolder(current, answer);
                           // The lookup gets its own copy and must come before the moves below,
                           // which empty the variable. It passes false because this folder goes
                           // into its row directly, without waiting to be found.
                           if (chosen) lookFor({chosen}, false);
                           if (backup) {
                             m_presenter.setBackupFolder(std::move(chosen));
                           } else {
                             m_presenter.setMainFolder(std::move(chosen));
                           }
                           refresh();
                         });
}

// startCreate() marks the presenter as working, and a second press before the answer gets no
// request and stops here. The refresh before the call is what shows Create as disabled in the
// meantime.
void NewProjectSheet::create() {
  std::optional<NewProjectSheetPresenter::CreateRequest> request = m_presenter.startCreate();
  if (!request) return;
  refresh();
  QPointer<NewProjectSheet> sheet = this;
  m_operations.createProject(*request, [sheet](std::exception_ptr thrown) {
    if (!sheet) return;
    // A null exception pointer stands for a call that returned normally. When the presenter says
    // the sheet may close, accept() ends it and none of the steps below run.
    if (sheet->m_presenter.createFinished(std::move(thrown))) {
      sheet->accept();
      return;
    }
    // The call is over but the sheet stays: refresh() enables Create again, slotChanged() lets the
    // alert pick up a stored error, and a name that already exists leads to the question instead.
    sheet->refresh();
    sheet->m_alert->slotChanged();
    if (sheet->m_presenter.existingName()) sheet->askAboutExisting();
  });
}

// Follows the same course as create(), but a failure here ends in the error alert and does not ask
// the question again.
void NewProjectSheet::continueExisting() {
  std::optional<NewProjectSheetPresenter::ContinueRequest> request = m_presenter.startContinue();
  if (!request) return;
  refresh();
  QPointer<NewProjectSheet> sheet = this;
  m_operations.continueProject(*request, [sheet](std::exception_ptr thrown) {
    if (!sheet) return;
    if (sheet->m_presenter.continueFinished(std::move(thrown))) {
      sheet->accept();
      return;
    }
    sheet->refresh();
    sheet->m_alert->slotChanged();
  });
}

void NewProjectSheet::askAboutExisting() {
  auto* question = new QDialog(this);
  question->setObjectName("existingProjectQuestion");
  question->setAttribute(Qt::WA_DeleteOnClose);
  question->setWindowModality(Qt::WindowModal);
  question->setWindowTitle(alertWindowTitle());
  auto* layout = new QVBoxLayout(question);
  auto* title = new QLabel(m_presenter.existingTitle());
  title->setObjectName("questionTitle");
  // The title contains a project name, and a label left to guess the format could read a name such
  // as "<b>A</b>" as markup. Plain text shows it letter for letter.
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* message = new QLabel(NewProjectSheetPresenter::existingMessage());
  message->setObjectName("questionMessage");
  message->setWordWrap(true);
  layout->addWidget(title);
  layout->addWidget(message);
  layout->addSpacing(8);
  // The first button, the default, sits at the trailing end, as in every question.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* resume =
      button(QStringLiteral("Continue That Project"), "continueExistingButton", question);
  resume->setDefault(true);
  QPushButton* cancel = button(QStringLiteral("Cancel"), "cancelQuestionButton", question);
  buttons->addWidget(cancel);
  buttons->addWidget(resume);
  layout->addLayout(buttons);
  question->setMinimumWidth(320);
  question->setMaximumWidth(480);
  connect(resume, &QPushButton::clicked, question, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, question, &QDialog::reject);
  // Closing the question in any way ends it; only its first button continues the project.
  connect(question, &QDialog::finished, this, [this](int result) {
    m_presenter.clearExistingName();
    if (result == QDialog::Accepted) continueExisting();
  });
  m_question = question;
  question->open();
}

// The flag may already be true when the binding is made, and no change signal would come for that,
// so the handler is run once by hand after connecting.
NewProjectSheetBinding::NewProjectSheetBinding(AppModel& model, NewProjectOperations& operations,
                                               FolderChooser& chooser, QWidget* window)
    : QObject(window),
      m_model(model),
      m_operations(operations),
      m_chooser(chooser),
      m_window(window) {
  connect(&model, &AppModel::isShowingNewProjectChanged, this,
          &NewProjectSheetBinding::flagChanged);
  flagChanged();
}

// Brings the sheet in line with the flag in both directions. It can run again for a flag that is
// already true: an open sheet is then kept and no second one is made.
void NewProjectSheetBinding::flagChanged() {
  if (!m_model.isShowingNewProject()) {
    if (m_sheet) m_sheet->close();
    return;
  }
  if (m_sheet || !m_window) return;
  NewProjectSheet* sheet =
      NewProjectSheet::present(m_model.settings(), m_operations, m_chooser, m_window);
  connect(sheet, &QDialog::finished, this, [this] {
    // The pointer is cleared before the flag is reset, because the reset can call flagChanged()
    // again at once; it then finds no sheet and does not try to close the one that is just
    // finishing.
    m_sheet.clear();
    m_model.setShowingNewProject(false);
  });
  m_sheet = sheet;
}

}  // namespace ardentwick
