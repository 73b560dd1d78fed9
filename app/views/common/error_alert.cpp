/*
 * Keeps one error dialog in step with a slot that holds at most one error. ErrorAlert reads the
 * slot through `m_read`, has the presenter show what it finds, and empties it through `m_clear`
 * once the user closes the dialog. Errors are told apart by id, kept in `m_shown` while on show. A
 * dialog closed by the user reports back; one withdrawn by the program does not.
 */
#include "app/views/common/error_alert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/model/app_model.h"

namespace ardentwick {

QString alertWindowTitle() { return QStringLiteral("Ardentwick"); }

ErrorAlertDialog::ErrorAlertDialog(const PresentedError& error, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("errorAlert"));
  setWindowTitle(alertWindowTitle());

  auto* title = new QLabel(error.title(), this);
  title->setObjectName(QStringLiteral("errorTitle"));
  // Plain text, so that angle brackets in an error show as written instead of being read as
  // markup.
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  auto* message = new QLabel(error.message(), this);
  message->setObjectName(QStringLiteral("errorMessage"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(message);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  setMinimumWidth(320);
  setMaximumWidth(480);
}

// This also cuts the connection to the open dialog, whose handler uses this presenter.
DialogErrorAlertPresenter::~DialogErrorAlertPresenter() { withdraw(); }

void DialogErrorAlertPresenter::present(const PresentedError& error,
                                        std::function<void()> dismissed) {
  // One dialog at a time: an earlier one goes without its `dismissed` being called.
  withdraw();
  auto* dialog = new ErrorAlertDialog(error, m_window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Window modality needs a parent window to block; without one the whole application is blocked.
  dialog->setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
  // The dialog is finishing and deletes itself: it is no longer this presenter's to withdraw.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [this, dismissed = std::move(dismissed)](int) {
                     // Cleared before the callback, which may present the next error at once;
                     // withdraw() would otherwise act on the dialog that is just finishing.
                     m_dialog.clear();
                     dismissed();
                   });
  m_dialog = dialog;
  dialog->open();
}

void DialogErrorAlertPresenter::withdraw() {
  if (!m_dialog) return;
  ErrorAlertDialog* dialog = m_dialog;
  m_dialog.clear();
  // Must come before close(), which would otherwise emit finished() and be taken for the user's
  // dismissal. close() also deletes the dialog, through WA_DeleteOnClose.
  QObject::disconnect(dialog, &QDialog::finished, nullptr, nullptr);
  dialog->close();
}

ErrorAlert::ErrorAlert(ErrorAlertPresenter& presenter, Read read, Clear clear, QObject* parent)
    : QObject(parent), m_presenter(presenter), m_read(std::move(read)), m_clear(std::move(clear)) {
  // An error already in the slot is shown straight away, without waiting for a signal.
  slotChanged();
}

// The model is captured by reference in both functions, so it must outlive this object.
ErrorAlert::ErrorAlert(ErrorAlertPresenter& presenter, AppModel& model, QObject* parent)
    : ErrorAlert(
          presenter, [&model] { return model.presentedError(); },
          [&model] { model.setPresentedError(std::nullopt); }, parent) {
  connect(&model, &AppModel::presentedErrorChanged, this, &ErrorAlert::slotChanged);
}

ErrorAlert::~ErrorAlert() {
  if (m_shown) m_presenter.withdraw();
}

void ErrorAlert::slotChanged() {
  std::optional<PresentedError> error = m_read();
  if (!error) {
    if (m_shown) {
      m_shown.reset();
      m_presenter.withdraw();
    }
    return;
  }
  // A repeated signal for the error on show leaves its dialog open.
  if (m_shown == error->id()) return;
  if (m_shown) m_presenter.withdraw();
  QUuid id = error->id();
  // Set before present(), so that dismissed() recognises the id however soon it is called.
  m_shown = id;
  m_presenter.present(*error, [this, id] { dismissed(id); });
}

void ErrorAlert::dismissed(const QUuid& id) {
  // A dismissal for an error that has since been replaced or withdrawn is ignored.
  if (m_shown != id) return;
  // Reset before `m_clear`, whose change signal can lead back into slotChanged() at once.
  m_shown.reset();
  std::optional<PresentedError> error = m_read();
  if (error && error->id() == id) {
    m_clear();  // the slot's changed signal, if any, finds nothing to show
  } else {
    // If A is dismissed while the slot holds B, clearing it would lose B unseen; B is shown
    // instead.
    slotChanged();
  }
}

}  // namespace ardentwick
