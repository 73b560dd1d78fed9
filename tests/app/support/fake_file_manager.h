#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>
#include <QStringList>

#include <vector>

#include "tests/app/support/fake_service.h"

namespace ardentwick::testing {

class FakeFileManager;

// org.freedesktop.FileManager1, as a file manager offers it.
class FileManager1Adaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  FileManager1Adaptor(QObject* object, FakeFileManager& manager);

 public slots:
  void ShowFolders(const QStringList& uris, const QString& startup_id);
  void ShowItems(const QStringList& uris, const QString& startup_id);
  void ShowItemProperties(const QStringList& uris, const QString& startup_id);

 private:
  FakeFileManager& m_manager;
};

// A fake file manager on the session bus (org.freedesktop.FileManager1 at
// /org/freedesktop/FileManager1) that keeps the URI lists it was asked to show.
class FakeFileManager : public FakeService {
  Q_OBJECT

 public:
  explicit FakeFileManager(PrivateBus& sessionBus);

  const std::vector<QStringList>& shownItems() const { return m_shownItems; }

 private:
  friend class FileManager1Adaptor;

  FakeObject m_root;
  std::vector<QStringList> m_shownItems;
};

}  // namespace ardentwick::testing
