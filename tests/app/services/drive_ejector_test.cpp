#include "app/services/drive_ejector.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/log.h"
#include "tests/app/support/fake_udisks.h"
#include "tests/app/support/private_bus.h"
#include "tests/support/mounts.h"

namespace ardentwick {
namespace {

using testing::FakeUDisks;
using testing::MountKind;
using testing::PrivateBus;
using testing::waitUntil;

class DriveEjectorTest : public ::testing::Test {
 protected:
  // Ejects the volume at `folder`; the failure, or nothing on success.
  std::optional<QString> eject(const std::filesystem::path& folder) {
    DriveEjector ejector(m_systemBus.connect());
    bool done = false;
    std::optional<QString> failure;
    ejector.eject(folder, [&](std::optional<QString> reason) {
      failure = std::move(reason);
      done = true;
    });
    EXPECT_FALSE(done);  // never before eject returned
    EXPECT_TRUE(waitUntil([&] { return done; }, 10000));
    return failure;
  }

  PrivateBus m_systemBus{QStringLiteral("system")};
  FakeUDisks m_udisks{m_systemBus};
  testing::Mounts m_mounts;
};

// Unmounted first, then the drive ejected when it takes media out, else powered off when it
// can be; a disk image on no drive is only unmounted.
TEST_F(DriveEjectorTest, UnmountsThenEjectsOrPowersOffTheDrive) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  struct Case {
    const char* name;
    std::optional<QString> drive;
    bool ejectable;
    bool canPowerOff;
    QString last;
  };
  const Case cases[] = {
      {"card reader", QStringLiteral("Reader"), true, true, QStringLiteral("Eject Reader")},
      {"whole disk", QStringLiteral("Disk"), false, true, QStringLiteral("PowerOff Disk")},
      {"neither", QStringLiteral("Fixed"), false, false, {}},
      {"no drive", std::nullopt, false, false, {}},
  };
  // Kept to the end, so that no loop device (and object path) is used twice.
  std::vector<testing::Mount> mounts;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    mounts.push_back(m_mounts.mountExt4(
        "VOL", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5" + std::to_string(mounts.size()), 8));
    testing::Mount& mount = mounts.back();
    const QString device = QString::fromStdString(mount.device());
    if (test.drive) m_udisks.addDrive(*test.drive, test.ejectable, test.canPowerOff);
    m_udisks.addBlock(device, test.drive);
    m_udisks.onUnmount = [&](const QString&) { mount.unmount(); };
    const qsizetype before = m_udisks.calls().size();
    EXPECT_EQ(eject(mount.path()), std::nullopt);
    EXPECT_FALSE(mount.mounted());
    QStringList expected = {QStringLiteral("ResolveDevice ") + device,
                            QStringLiteral("Unmount ") + device};
    if (!test.last.isEmpty()) expected.append(test.last);
    EXPECT_EQ(m_udisks.calls().mid(before), expected);
  }
}

// A failure is a sentence the user can act on; the system's own words go to the log only.
TEST_F(DriveEjectorTest, AFailureTellsWhatToDoAndLogsTheSystemsText) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::tmpfs);
  auto log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = setLogSink(log);
  auto logged = [&](const std::string& text) {
    for (const LogRecord& record : log->records()) {
      if (record.message.find(text) != std::string::npos) return true;
    }
    return false;
  };

  testing::Mount mount = m_mounts.mountExt4("VOL", "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e", 8);
  const QString device = QString::fromStdString(mount.device());
  m_udisks.addDrive(QStringLiteral("Reader"), true, false);
  m_udisks.addBlock(device, QStringLiteral("Reader"));
  struct Refusal {
    const char* method;
    const char* error;
    const char* text;
    DriveEjector::Problem problem;
  };
  for (const Refusal& refusal :
       {Refusal{"Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy",
                DriveEjector::Problem::busy},
        Refusal{"Unmount", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                "Not authorized to perform operation", DriveEjector::Problem::notAllowed},
        Refusal{"Eject", "org.freedesktop.UDisks2.Error.Failed", "the reader refused",
                DriveEjector::Problem::other}}) {
    SCOPED_TRACE(refusal.error);
    m_udisks.allow(QStringLiteral("Unmount"));
    m_udisks.refuse(QString::fromUtf8(refusal.method), QString::fromUtf8(refusal.error),
                    QString::fromUtf8(refusal.text));
    EXPECT_EQ(eject(mount.path()), DriveEjector::sentence(refusal.problem));
    EXPECT_TRUE(logged(refusal.text));
  }
  EXPECT_TRUE(mount.mounted());

  // A device the service does not know, a file system on no disk, and no mount at all.
  testing::Mount unknown = m_mounts.mountExt4("VOL2", "3c4d5e6f-7a8b-4c9d-0e1f-2a3b4c5d6e7f", 8);
  EXPECT_EQ(eject(unknown.path()), DriveEjector::sentence(DriveEjector::Problem::unknownDevice));
  EXPECT_TRUE(logged(unknown.device()));
  testing::Mount memory = m_mounts.mountTmpfs(64 * 1024);
  EXPECT_EQ(eject(memory.path()), DriveEjector::sentence(DriveEjector::Problem::notADisk));
  memory.unmount();
  EXPECT_EQ(eject(memory.path()), DriveEjector::sentence(DriveEjector::Problem::notMounted));

  // No disk service on the bus, and no bus at all (the test programs' system bus leads
  // nowhere): the file manager is the way left.
  PrivateBus empty(QStringLiteral("system"));
  for (QDBusConnection bus : {empty.connect(), DesktopBus::system()}) {
    DriveEjector ejector(bus);
    std::optional<QString> failure;
    ejector.eject(mount.path(),
                  [&](std::optional<QString> reason) { failure = std::move(reason); });
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, 10000));
    EXPECT_EQ(*failure, DriveEjector::sentence(DriveEjector::Problem::noDiskService));
    EXPECT_FALSE(failure->contains(QStringLiteral("socket"))) << failure->toStdString();
  }
  EXPECT_TRUE(logged("No such file or directory") || logged("socket"));
  setLogSink(previous);

  // Every sentence says what to do about the volume the title names, on one line.
  using Problem = DriveEjector::Problem;
  for (Problem problem :
       {Problem::noDiskService, Problem::busy, Problem::notAllowed, Problem::noAnswer,
        Problem::unknownDevice, Problem::notADisk, Problem::unreadableMounts, Problem::other}) {
    const QString sentence = DriveEjector::sentence(problem);
    EXPECT_TRUE(sentence.contains(QStringLiteral("eject it"), Qt::CaseInsensitive) ||
                sentence.contains(QStringLiteral("unmount it"), Qt::CaseInsensitive))
        << sentence.toStdString();
    EXPECT_FALSE(sentence.contains(QLatin1Char('\n')));
  }
}

}  // namespace
}  // namespace ardentwick
