/*
 * Builds the settings form and keeps it equal to the settings store. Data runs in a circle: a
 * control writes its value to the store, the store's change signal calls refresh(), and refresh()
 * writes all the values back into the widgets, so a change made elsewhere shows up the same way.
 * Those writes must not set off the controls' own handlers, which is why signals are blocked or
 * chosen so that they fire for the user only. Looks at folders run through m_work, and their
 * answers go to the presenter before another refresh. The constructor must build all the sections
 * before the first refresh, since that touches their widgets.
 */
#include "app/views/settings/settings_window_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "app/services/app_settings.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/view_style.h"

namespace ardentwick {

namespace {

// Hands the new form back through `form`, ready for rows. The group box is made without a parent;
// adding it to the column, whose layout sits on the content widget, gives it one and with it an
// owner.
QGroupBox* section(QVBoxLayout* column, const QString& title, QFormLayout*& form) {
  auto* group = new QGroupBox(title);
  form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addWidget(group);
  return group;
}

// Returns the label for the one caller that changes its text later, the job number footer; the
// others ignore it.
QLabel* footer(QVBoxLayout* column, const QString& text, const char* objectName) {
  QLabel* label = ViewStyle::footer(text);
  label->setObjectName(objectName);
  column->addWidget(label);
  column->addSpacing(6);
  return label;
}

QCheckBox* toggle(QFormLayout* form, const QString& text, const char* objectName) {
  auto* box = new QCheckBox(text);
  box->setObjectName(objectName);
  // Added without a label, so the box spans both columns of the form.
  form->addRow(box);
  return box;
}

QPushButton* button(const QString& text, const char* objectName) {
  auto* result = new QPushButton(text);
  result->setObjectName(objectName);
  // Keeps Enter from pressing the button by itself if it ever sits in a dialog, where push buttons
  // are auto-default.
  result->setAutoDefault(false);
  return result;
}

// A horizontal group, centred, 8 points apart.
QHBoxLayout* group(QWidget*& holder) {
  // The caller gets the row's widget through `holder` and its layout as the result. The widget has
  // no parent until the caller adds it to a form.
  holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  return row;
}

void setChecked(QCheckBox* box, bool checked) {
  // toggled also fires when the code changes the box. Unblocked, a refresh would send the value it
  // has just read from the store back into it.
  QSignalBlocker blocker(box);
  box->setChecked(checked);
}

}  // namespace

SettingsWindow::SettingsWindow(AppSettings& settings, FolderChooser& chooser, QWidget* parent)
    : QWidget(parent), m_presenter(settings), m_chooser(chooser) {
  setObjectName("settingsWindow");
  setWindowTitle(QStringLiteral("Settings"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("settingsScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  m_content = new QWidget;
  QWidget* content = m_content;
  content->setObjectName("settingsContent");
  // The form has a fixed width and the horizontal scroll bar is off, so only the height can
  // overflow; fitHeight() deals with that.
  content->setFixedWidth(kWidth);
  scroll->setWidget(content);
  setFixedWidth(kWidth);
  // A plain QWidget, unlike a dialog, does not close on Escape by itself, so both keys are set up
  // here.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(4);

  // The calls set the order of the sections on screen. They also create the widgets that refresh()
  // writes to without checking for null, so a new section has to be added before refresh() runs.
  addTemplateSection(column);
  addNamesSection(column);
  addDefaultFoldersSection(column);
  addProxiesSection(column);
  addGeneralSection(column);
  addReportsSection(column);
  addCopyingSection(column);
  followSettings();

  ViewStyle::alignFormLabels(content);
  refresh();
}

void SettingsWindow::addTemplateSection(QVBoxLayout* column) {
  QFormLayout* form = nullptr;
  section(column, QStringLiteral("New projects"), form);
  QWidget* templateRow = nullptr;
  QHBoxLayout* templateGroup = group(templateRow);
  m_templateText = new ElidedLabel;
  m_templateText->setObjectName("templateText");
  m_templateText->setSecondary(true);
  QPushButton* chooseTemplate = button(QStringLiteral("Choose\u2026"), "chooseTemplateButton");
  m_resetTemplate = button(QStringLiteral("Reset"), "resetTemplateButton");
  // The stretch gives the text all the width the buttons leave, and the label shortens what does
  // not fit.
  templateGroup->addWidget(m_templateText, 1);
  templateGroup->addWidget(chooseTemplate);
  templateGroup->addWidget(m_resetTemplate);
  form->addRow(QStringLiteral("Template folder"), templateRow);
  // Icon and text share one holder, so refresh() shows or hides the whole warning through
  // m_templateWarning.
  QHBoxLayout* warningGroup = group(m_templateWarning);
  m_templateWarning->setObjectName("templateWarning");
  m_templateWarningIcon =
      ViewStyle::symbol(QStringLiteral("exclamationmark.triangle.fill"), ViewStyle::kFailureRed);
  m_templateWarningText = new QLabel;
  m_templateWarningText->setObjectName("templateWarningText");
  m_templateWarningText->setWordWrap(true);
  ViewStyle::makeWarning(m_templateWarningText);
  warningGroup->addWidget(m_templateWarningIcon, 0, Qt::AlignTop);
  warningGroup->addWidget(m_templateWarningText, 1);
  form->addRow(m_templateWarning);
  footer(column, QStringLiteral("Each new project starts as a copy of this folder."),
         "templateFooter");
  connect(chooseTemplate, &QPushButton::clicked, this, &SettingsWindow::chooseTemplate);
  connect(m_resetTemplate, &QPushButton::clicked, this, [this] {
    m_presenter.resetTemplate();
    // resetTemplate() clears the warning after it has stored the path, so a refresh set off by the
    // store's signal may still have shown the old warning. This one comes after both.
    refresh();
  });
}

void SettingsWindow::addNamesSection(QVBoxLayout* column) {
  QFormLayout* form = nullptr;
  section(column, QStringLiteral("Project names"), form);
  m_naming = new QComboBox;
  m_naming->setObjectName("namingPicker");
  // The handler below uses the row as an index into kAllCases, and refresh() maps the date style
  // to row 0 and anything else to row 1. The items, kAllCases and that mapping have to keep the
  // same order.
  m_naming->addItem(QStringLiteral("Date"));
  m_naming->addItem(QStringLiteral("Job number"));
  form->addRow(QStringLiteral("Name starts with"), m_naming);
  m_jobPrefix = new QLineEdit;
  m_jobPrefix->setObjectName("jobPrefixField");
  m_jobPrefix->setPlaceholderText(QStringLiteral("QOVA"));
  form->addRow(QStringLiteral("Job number prefix"), m_jobPrefix);
  m_nextJobNumber = new QLineEdit;
  m_nextJobNumber->setObjectName("nextJobNumberField");
  m_nextJobNumber->setAccessibleName(QStringLiteral("Next job number"));
  m_nextJobNumber->setFixedWidth(80);
  m_nextJobNumber->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* nextRow = new QWidget;
  auto* nextLayout = new QHBoxLayout(nextRow);
  nextLayout->setContentsMargins(0, 0, 0, 0);
  nextLayout->addWidget(m_nextJobNumber);
  nextLayout->addStretch(1);
  form->addRow(QStringLiteral("Next job number"), nextRow);
  // Made empty, since its text depends on the prefix and the last number; refresh() fills it in.
  m_jobNumberFooter = footer(column, QString(), "jobNumberFooter");
  // activated fires for a pick by the user and not for setCurrentIndex(), so a refresh does not
  // store anything.
  connect(m_naming, &QComboBox::activated, this, [this](int index) {
    m_presenter.settings().setProjectNaming(ProjectNamingStyles::kAllCases.at(index));
  });
  // textEdited fires for typing but not for setText(), so refresh() cannot store the prefix again.
  // The prefix is stored at every keystroke, and the footer's sample follows as it is typed.
  connect(m_jobPrefix, &QLineEdit::textEdited, this,
          [this](const QString& text) { m_presenter.settings().setJobPrefix(text); });
  // Waits for Return or for the field to lose focus, unlike the prefix, so a half-typed number is
  // not stored.
  connect(m_nextJobNumber, &QLineEdit::editingFinished, this, &SettingsWindow::commitNextJobNumber);
}

void SettingsWindow::addDefaultFoldersSection(QVBoxLayout* column) {
  QFormLayout* form = nullptr;
  section(column, QStringLiteral("Default folders"), form);
  for (bool backup : {false, true}) {
    // Both rows are built by the same code, and the reference decides which set of widgets is
    // filled in.
    FolderRowWidgets& row = backup ? m_backupFolder : m_mainFolder;
    QWidget* holder = nullptr;
    QHBoxLayout* rowGroup = group(holder);
    row.text = new ElidedLabel;
    row.text->setObjectName(backup ? "backupFolderText" : "mainFolderText");
    row.text->setSecondary(true);
    row.choose = button(QStringLiteral("Choose\u2026"),
                        backup ? "chooseBackupFolderButton" : "chooseMainFolderButton");
    rowGroup->addWidget(row.text, 1);
    rowGroup->addWidget(row.choose);
    // Only the backup folder can be cleared here, so only m_backupFolder gets a Clear button, and
    // refresh() touches no other.
    if (backup) {
      row.clear = button(QStringLiteral("Clear"), "clearBackupFolderButton");
      rowGroup->addWidget(row.clear);
      connect(row.clear, &QPushButton::clicked, this,
              [this] { m_presenter.settings().setDefaultBackupFolder(std::nullopt); });
    }
    // `backup` is captured by value, because the loop variable is gone by the time the button is
    // clicked.
    connect(row.choose, &QPushButton::clicked, this,
            [this, backup] { chooseDefaultFolder(backup); });
    form->addRow(backup ? QStringLiteral("Backup drive") : QStringLiteral("Main drive"), holder);
  }
  footer(column,
         QStringLiteral("Where the New Project sheet puts projects unless you choose another "
                        "folder."),
         "defaultFoldersFooter");
}

void SettingsWindow::addProxiesSection(QVBoxLayout* column) {
  QFormLayout* form = nullptr;
  section(column, QStringLiteral("Proxies"), form);
  m_makeProxies = toggle(form, QStringLiteral("Make proxies once a card is safe to format"),
                         "makeProxiesToggle");
  m_proxyCodec = new QComboBox;
  m_proxyCodec->setObjectName("proxyCodecPicker");
  // The rows are filled straight from kAllCases, so the handler can turn a row back into a codec
  // with the same index. refresh() relies on ProRes being the first of them.
  for (ProxyCodec codec : ProxyCodecs::kAllCases) {
    m_proxyCodec->addItem(QString::fromUtf8(ProxyCodecs::displayName(codec)));
  }
  form->addRow(QStringLiteral("Proxy format"), m_proxyCodec);
  m_proxyScale = new QComboBox;
  m_proxyScale->setObjectName("proxyScalePicker");
  // refresh() uses the number of the enum value as the row, so the values of ProxyScale must count
  // up from 0 in the order of kAllCases.
  for (ProxyScale scale : ProxyScales::kAllCases) {
    m_proxyScale->addItem(QString::fromUtf8(ProxyScales::displayName(scale)));
  }
  form->addRow(QStringLiteral("Proxy size"), m_proxyScale);
  footer(column,
         QStringLiteral("Sizes are shown for 4K footage. Each is a fraction of the original, so "
                        "1080p footage at Half comes out at 540p. ProRes Proxy is easier to "
                        "edit; H.264 files are much smaller."),
         "proxiesFooter");
  connect(m_makeProxies, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.settings().setMakeProxies(on); });
  connect(m_proxyCodec, &QComboBox::activated, this, [this](int index) {
    m_presenter.settings().setProxyCodec(ProxyCodecs::kAllCases.at(index));
  });
  connect(m_proxyScale, &QComboBox::activated, this, [this](int index) {
    m_presenter.settings().setProxyScale(ProxyScales::kAllCases.at(index));
  });
}

void SettingsWindow::addGeneralSection(QVBoxLayout* column) {
  QFormLayout* form = nullptr;
  section(column, QStringLiteral("General"), form);
  m_animatedBackground = toggle(form, QStringLiteral("Animated background on the start screen"),
                                "animatedBackgroundToggle");
  m_cameraIcons = toggle(form, QStringLiteral("Show camera icons on cards"), "cameraIconsToggle");
  m_cameraIcons->setToolTip(
      QStringLiteral("A little cinema camera, mirrorless, drone or phone for each card, from the "
                     "camera that made it."));
  m_confirmQuit = toggle(form, QStringLiteral("Ask before quitting"), "confirmQuitToggle");
  column->addSpacing(6);
  connect(m_animatedBackground, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.settings().setAnimatedBackground(on); });
  connect(m_cameraIcons, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.settings().setCameraIcons(on); });
  connect(m_confirmQuit, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.settings().setConfirmQuit(on); });
}

void SettingsWindow::addReportsSection(QVBoxLayout* column) {
  QFormLayout* form = nullptr;
  section(column, QStringLiteral("Reports"), form);
  m_saveReports =
      toggle(form, QStringLiteral("Save a report after each card"), "saveReportsToggle");
  m_writePDF = toggle(form, QStringLiteral("PDF"), "writePDFToggle");
  m_writeMHL = toggle(form, QStringLiteral("MHL (Media Hash List)"), "writeMHLToggle");
  column->addSpacing(6);
  connect(m_saveReports, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.settings().setSaveReports(on); });
  connect(m_writePDF, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.settings().setWritePDF(on); });
  connect(m_writeMHL, &QCheckBox::toggled, this,
          [this](bool on) { m_presenter.settings().setWriteMHL(on); });
}

void SettingsWindow::addCopyingSection(QVBoxLayout* column) {
  QFormLayout* form = nullptr;
  section(column, QStringLiteral("Copying"), form);
  QWidget* concurrencyRow = nullptr;
  QHBoxLayout* concurrencyGroup = group(concurrencyRow);
  m_concurrency = new QLabel;
  m_concurrency->setObjectName("concurrencyText");
  m_concurrency->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for three digits, so the arrows do not shift sideways when the number changes. The store
  // may hold a number above the stepper's range, so one digit is not enough to count on.
  m_concurrency->setMinimumWidth(m_concurrency->fontMetrics().horizontalAdvance("888"));
  auto* stepper = new QWidget;
  stepper->setAccessibleName(QStringLiteral("Cards copied at once"));
  auto* arrows = new QVBoxLayout(stepper);
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  m_concurrencyUp = new QToolButton;
  m_concurrencyUp->setObjectName("concurrencyUp");
  m_concurrencyUp->setArrowType(Qt::UpArrow);
  m_concurrencyDown = new QToolButton;
  m_concurrencyDown->setObjectName("concurrencyDown");
  m_concurrencyDown->setArrowType(Qt::DownArrow);
  for (QToolButton* arrow : {m_concurrencyUp, m_concurrencyDown}) {
    arrow->setFixedSize(18, 12);
    arrows->addWidget(arrow);
  }
  concurrencyGroup->addWidget(m_concurrency);
  concurrencyGroup->addWidget(stepper);
  concurrencyGroup->addStretch(1);
  const QString concurrencyTip = QStringLiteral("Applies to the next project you open or create.");
  concurrencyRow->setToolTip(concurrencyTip);
  form->addRow(QStringLiteral("Cards copied at once"), concurrencyRow);
  // addRow() made this label itself from the string, so it has to be looked up to get the same
  // tool tip as the row.
  if (auto* label = qobject_cast<QLabel*>(form->labelForField(concurrencyRow))) {
    label->setToolTip(concurrencyTip);
  }
  footer(column,
         QStringLiteral("Applies to the next project you open or create. Cards already copying "
                        "keep going as they are."),
         "copyingFooter");
  connect(m_concurrencyUp, &QToolButton::clicked, this, [this] {
    m_presenter.stepConcurrency(+1);
    // Brings the number and both arrows up to date; at 8 the up arrow is disabled, at 1 the down
    // arrow.
    refresh();
  });
  connect(m_concurrencyDown, &QToolButton::clicked, this, [this] {
    m_presenter.stepConcurrency(-1);
    refresh();
  });
}

// One full refresh serves all the signals, so it does not matter which setting changed or who
// changed it. A setting added to the form needs its signal connected here too, or a change made
// outside this window stays unseen until something else causes a refresh.
void SettingsWindow::followSettings() {
  // Whatever changes a setting (this window, the project window's footer bar), the form follows.
  AppSettings& store = m_presenter.settings();
  connect(&store, &AppSettings::templatePathChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::projectNamingChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::jobPrefixChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::lastJobNumberChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::defaultMainFolderChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::defaultBackupFolderChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::makeProxiesChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::proxyCodecChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::proxyScaleChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::animatedBackgroundChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::cameraIconsChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::confirmQuitChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::saveReportsChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::writePDFChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::writeMHLChanged, this, &SettingsWindow::refresh);
  connect(&store, &AppSettings::maxConcurrentChanged, this, &SettingsWindow::refresh);
}

// The order matters. nameFolders(true) asks for all the names again, so the refresh that follows
// finds none left to ask for. fitHeight() measures the texts refresh() has just put in, and the
// window has its size before the base class handles the event.
void SettingsWindow::showEvent(QShowEvent* event) {
  checkTemplate();
  nameFolders(true);
  refresh();
  fitHeight();
  QWidget::showEvent(event);
}

void SettingsWindow::fitHeight() {
  int room = kMaximumHeight;
  // Without a screen the limit stays at kMaximumHeight.
  if (const QScreen* shown = screen()) {
    // Leaves the title bar its place on a screen smaller still.
    room = std::min(room, shown->availableGeometry().height() - 40);
  }
  // Footers wrap: the form's height at the width it is shown at.
  const int wanted = m_content->hasHeightForWidth() ? m_content->heightForWidth(kWidth)
                                                    : m_content->sizeHint().height();
  // The form keeps its width; a scroll bar, when it needs one, comes beside it.
  const bool scrolls = wanted > room;
  // With 560 of room and a form 900 high, the window becomes 560 high and wider by one scroll bar,
  // so the bar does not cover the form. A form 400 high gets a window of 400 and no extra width.
  setFixedWidth(kWidth + (scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0));
  // The window cannot be pulled taller than its form, which would only show empty space below it.
  // The floor of 200 matches the one in the next line, so the two cannot conflict.
  setMaximumHeight(std::max(wanted, 200));
  // The height is the form's or the room's, whichever is less, but at least 200, even where the
  // screen leaves less room than that.
  resize(width(), std::max(std::min(wanted, room), 200));
}

// Reads everything afresh from the store and may run at any moment, even while the user is typing,
// because any store signal can call it. It must therefore neither write settings nor disturb a
// field being edited.
void SettingsWindow::refresh() {
  const AppSettings& settings = m_presenter.settings();

  // Asks only for folders not asked about yet, such as one just chosen. The texts below use the
  // folder's own name until the answer brings the next refresh.
  nameFolders();
  m_templateText->setText(m_presenter.templateText());
  m_templateText->setToolTip(m_presenter.templateToolTip());
  m_resetTemplate->setEnabled(m_presenter.canResetTemplate());
  const std::optional<QString>& warning = m_presenter.templateWarning();
  m_templateWarningText->setText(warning.value_or(QString()));
  m_templateWarning->setVisible(warning.has_value());

  {
    QSignalBlocker blocker(m_naming);
    m_naming->setCurrentIndex(settings.projectNaming() == ProjectNamingStyle::date ? 0 : 1);
  }
  // Typing stores the prefix, and the store's signal leads back here. setText() would move the
  // cursor to the end, so a letter typed in the middle would throw it there; when the texts agree
  // the field is left alone.
  if (m_jobPrefix->text() != settings.jobPrefix()) m_jobPrefix->setText(settings.jobPrefix());
  // A number being typed is kept when some other setting causes a refresh. Once the field has lost
  // focus, or its text is unmodified, it shows the stored number again.
  if (!(m_nextJobNumber->hasFocus() && m_nextJobNumber->isModified())) {
    m_nextJobNumber->setText(m_presenter.nextJobNumberText(locale()));
    m_nextJobNumber->setModified(false);
  }
  m_jobNumberFooter->setText(m_presenter.jobNumberFooter());

  m_mainFolder.text->setText(
      m_presenter.folderText(settings.defaultMainFolder(), QStringLiteral("Not set")));
  m_mainFolder.text->setToolTip(settings.defaultMainFolder().value_or(QString()));
  m_backupFolder.text->setText(
      m_presenter.folderText(settings.defaultBackupFolder(), QStringLiteral("None")));
  m_backupFolder.text->setToolTip(settings.defaultBackupFolder().value_or(QString()));
  // There is nothing to clear while no backup folder is set.
  m_backupFolder.clear->setEnabled(settings.defaultBackupFolder().has_value());

  setChecked(m_makeProxies, settings.makeProxies());
  {
    QSignalBlocker codecBlocker(m_proxyCodec);
    QSignalBlocker scaleBlocker(m_proxyScale);
    // Row 0 is ProRes and any other codec is row 1, so a third codec would need more than this
    // test.
    m_proxyCodec->setCurrentIndex(settings.proxyCodec() == ProxyCodec::proRes ? 0 : 1);
    m_proxyScale->setCurrentIndex(static_cast<int>(settings.proxyScale()));
  }
  setChecked(m_animatedBackground, settings.animatedBackground());
  setChecked(m_cameraIcons, settings.cameraIcons());
  setChecked(m_confirmQuit, settings.confirmQuit());
  setChecked(m_saveReports, settings.saveReports());
  setChecked(m_writePDF, settings.writePDF());
  setChecked(m_writeMHL, settings.writeMHL());
  // The two formats mean something only while reports are saved. Switching that off greys them out
  // but leaves their stored values, so they come back as they were.
  m_writePDF->setEnabled(settings.saveReports());
  m_writeMHL->setEnabled(settings.saveReports());

  m_concurrency->setText(m_presenter.concurrencyText());
  m_concurrencyUp->setEnabled(m_presenter.canStepConcurrency(+1));
  m_concurrencyDown->setEnabled(m_presenter.canStepConcurrency(-1));
}

// Runs in three steps: the chooser gives a folder, m_work has problemText look at it, and the
// answer goes to templateChosen(), which stores the folder only if there is no problem. Until then
// the old template stays in force.
void SettingsWindow::chooseTemplate() {
  m_chooser.chooseFolder(
      this, m_presenter.templateRequest(), [this](std::optional<std::filesystem::path> folder) {
        // No folder was chosen, so the setting and any warning stay as they are.
        if (!folder) return;
        m_work.run(
            BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
            [folder = *folder](std::stop_token) {
              return SettingsWindowPresenter::problemText(folder);
            },
            [this, folder = *folder](std::optional<QString> problem) {
              m_presenter.templateChosen(folder, std::move(problem));
              refresh();
            });
      });
}

// Looks at the stored folder again, which may have gone or changed since it was chosen. Unlike
// chooseTemplate(), it reports to templateChecked(), so a problem brings up a warning but leaves
// the setting. Without a chosen folder there is nothing to look at.
void SettingsWindow::checkTemplate() {
  std::optional<std::filesystem::path> folder = m_presenter.templateFolder();
  if (!folder) return;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = *folder](std::stop_token) { return SettingsWindowPresenter::problemText(folder); },
      [this, folder = *folder](std::optional<QString> problem) {
        m_presenter.templateChecked(folder, std::move(problem));
        // Needed because templateChecked() changes only the presenter's warning, for which the
        // store sends no signal.
        refresh();
      });
}

void SettingsWindow::nameFolders(bool again) {
  std::vector<std::filesystem::path> folders = m_presenter.foldersToName(again);
  // This return ends a circle. refresh() calls nameFolders(), whose answer calls refresh() again;
  // by then the folders count as asked about, so the second round gets an empty list and stops
  // here.
  if (folders.empty()) return;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folders = std::move(folders)](std::stop_token) {
        return SettingsWindowPresenter::names(folders);
      },
      [this](const std::map<std::filesystem::path, QString>& names) {
        m_presenter.named(names);
        refresh();
      });
}

// A text that is no number stores nothing, and the field falls back to the stored number: "abc"
// over 13 turns into 13 again. After Return the field still has the focus, so its modified flag
// has to be cleared first, or refresh() would take the text for one still being typed.
void SettingsWindow::commitNextJobNumber() {
  m_presenter.enterNextJobNumber(m_nextJobNumber->text(), locale());
  m_nextJobNumber->setModified(false);
  refresh();
}

void SettingsWindow::chooseDefaultFolder(bool backup) {
  AppSettings& settings = m_presenter.settings();
  // The reference is used only to build the request. The callback may run much later, so it takes
  // nothing from it and asks the presenter for the store again.
  const std::optional<QString>& current =
      backup ? settings.defaultBackupFolder() : settings.defaultMainFolder();
  m_chooser.chooseFolder(this, SettingsWindowPresenter::defaultFolderRequest(current),
                         [this, backup](std::optional<std::filesystem::path> folder) {
                           if (!folder) return;
                           QString path = StoredPaths::text(*folder);
                           AppSettings& store = m_presenter.settings();
                           if (backup) {
                             store.setDefaultBackupFolder(path);
                           } else {
                             store.setDefaultMainFolder(path);
                           }
                         });
}

}  // namespace ardentwick
