#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace ardentwick {

// One running Ardentwick per user: two processes would write one project's record and card
// folders at once. The first launch holds a lock in the user's runtime folder for as long as
// it runs and listens beside it; a later launch finds the lock taken, asks the first to show
// its window and ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `folder`: where the lock and the socket live (the user's runtime folder).
  explicit SingleInstance(QString folder, QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The user's runtime folder ($XDG_RUNTIME_DIR).
  static QString standardFolder();

  // True when this process is the first: it holds the lock and listens from now on.
  bool claim();
  // For a later launch: asks the first to show its window. False when it did not take the
  // request within a few seconds.
  bool activateFirst();

 signals:
  // A later launch asked for the window.
  void activationRequested();

 private:
  QString lockPath() const;
  QString socketPath() const;

  QString m_folder;
  int m_lock = -1;
  QLocalServer* m_server = nullptr;
};

}  // namespace ardentwick
