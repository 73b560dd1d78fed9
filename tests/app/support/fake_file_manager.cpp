/*
 * Records the URI list of each ShowItems call made over D-Bus; ShowFolders and ShowItemProperties
 * are answered but leave no trace.
 */
#include "tests/app/support/fake_file_manager.h"

namespace ardentwick::testing {

FileManager1Adaptor::FileManager1Adaptor(QObject* object, FakeFileManager& manager)
    : QDBusAbstractAdaptor(object), m_manager(manager) {}

void FileManager1Adaptor::ShowFolders(const QStringList&, const QString&) {}

void FileManager1Adaptor::ShowItems(const QStringList& uris, const QString&) {
  m_manager.m_shownItems.push_back(uris);
}

void FileManager1Adaptor::ShowItemProperties(const QStringList&, const QString&) {}

FakeFileManager::FakeFileManager(PrivateBus& sessionBus)
    : FakeService(sessionBus, QStringLiteral("org.freedesktop.FileManager1")) {
  // QtDBus finds the adaptor as a child of m_root, which also deletes it.
  new FileManager1Adaptor(&m_root, *this);
  registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_root);
}

}  // namespace ardentwick::testing
