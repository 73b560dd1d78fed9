#include "app/shell/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ardentwick {

namespace {

const char kActivate[] = "activate\n";

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (m_server != nullptr) m_server->close();
  if (m_lock >= 0) ::close(m_lock);  // releases the lock
}

QString SingleInstance::standardFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return folder.isEmpty() ? QDir::tempPath() : folder;
}

QString SingleInstance::lockPath() const { return m_folder + QStringLiteral("/ardentwick.lock"); }

QString SingleInstance::socketPath() const {
  return m_folder + QStringLiteral("/ardentwick.socket");
}

bool SingleInstance::claim() {
  if (m_lock >= 0) return true;
  int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The kernel drops the lock with the process, however it ends.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  m_lock = fd;
  // A socket left by an earlier run that ended without removing it.
  QLocalServer::removeServer(socketPath());
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->readAll().contains('\n')) emit activationRequested();
        socket->disconnectFromServer();
      });
    }
  });
  // Without the socket this process still holds the lock: later launches end unanswered.
  m_server->listen(socketPath());
  return true;
}

bool SingleInstance::activateFirst() {
  using namespace std::chrono_literals;
  // The first process may still be starting: it holds the lock before it listens.
  for (int attempt = 0; attempt < 20; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(250)) {
      socket.write(kActivate, sizeof kActivate - 1);
      bool sent = socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      if (sent) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace ardentwick
