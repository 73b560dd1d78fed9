#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/model/presented_error.h"
#include "engine/platform/helper_process.h"

namespace ardentwick {

// Tells the user, once, that the file reader cannot run. Every reader of a card's files (camera
// models, proxies, syncs, the project template) goes through it, so without it no clip can be
// read, and each reader on its own would only say that its file could not be read. The pool finds
// its executable broken on whichever worker thread tried to start it; this object hears of it on
// the GUI thread, writes it to the log with the pool's reason and presents its alert the first
// time only.
class ReaderAlert : public QObject {
  Q_OBJECT

 public:
  using Present = std::function<void(PresentedError)>;

  ReaderAlert(Helper::Pool& pool, Present present, QObject* parent = nullptr);
  // Ends the watch first, waiting for a report in progress: nothing is posted to this object
  // once its destruction has begun, and what was posted before goes with it.
  ~ReaderAlert() override;

  // The alert: the reader named, what cannot be done without it, and what to do.
  static PresentedError alert();
  bool shown() const { return m_shown; }

 private:
  void found(const QString& reason);

  Present m_present;
  bool m_shown = false;
  std::unique_ptr<Helper::Pool::Watch> m_watch;
};

}  // namespace ardentwick
