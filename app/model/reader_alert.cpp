/*
 * Carries a broken-reader report from the thread that found it to the GUI thread, where the first
 * one is logged and presented and later ones are dropped.
 */
#include "app/model/reader_alert.h"

#include <string>
#include <utility>

#include "app/services/gui_thread.h"
#include "engine/platform/log.h"

namespace ardentwick {

namespace {

const Logger& logger() {
  static const Logger instance("reader");
  return instance;
}

}  // namespace

ReaderAlert::ReaderAlert(Helper::Pool& pool, Present present, QObject* parent)
    : QObject(parent), m_present(std::move(present)) {
  m_watch = pool.watchBroken([this](const std::string& reason) {
    // On the thread whose call found it (or this one, when it was known already).
    GuiThread::post(this, [this, text = QString::fromStdString(reason)] { found(text); });
  });
}

ReaderAlert::~ReaderAlert() { m_watch.reset(); }

PresentedError ReaderAlert::alert() {
  return PresentedError(
      QStringLiteral("The file reader \u201Cardentwick-reader\u201D is missing or broken."),
      QStringLiteral("Camera models, proxies and syncs can\u2019t read any clip without it. "
                     "Reinstall Ardentwick."));
}

void ReaderAlert::found(const QString& reason) {
  if (m_shown) return;
  // Set before m_present runs, so another report arriving meanwhile is neither logged nor
  // presented.
  m_shown = true;
  logger().error(
      "The file reader ardentwick-reader is missing or broken, so no clip can be "
      "read until Ardentwick is reinstalled (" +
      reason.toStdString() + ")");
  if (m_present) m_present(alert());
}

}  // namespace ardentwick
