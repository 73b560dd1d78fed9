// How the project window names the project's drives: by the folder that holds the project, or
// by the drive where that folder's name is not text.

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <string>

#include "app/views/common/elided_label.h"
#include "tests/app/shell/project_window_on_drives.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::waitFor;

class ProjectDriveNamesTest : public testing::ProjectWindowOnDrives {};

// A project kept in a folder of a drive, named with a byte that is not UTF-8: the sidebar's
// destination row and the start check name the drive ("SHUTTLE"), never the replacement marks
// the folder's name would show. A project in a folder with a readable name, on the same drive,
// keeps that name.
TEST_F(ProjectDriveNamesTest, AFolderWhoseNameIsNotTextGivesWayToTheDrivesName) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  const Mount shuttle = m_mounts.mountExt4("SHUTTLE", "5d1c0e9a-3b8f-4c2d-9e1a-7f6b5c4d3e01", 32);
  const fs::path latin1 = shuttle.path() / std::string("Tak\xe9s_latin1");
  const fs::path jobs = shuttle.path() / "Jobs";
  fs::create_directories(latin1);
  fs::create_directories(jobs);
  openWindow({latin1, jobs});

  const auto rowNames = [&] {
    QStringList names;
    for (auto* label : m_window->findChildren<ElidedLabel*>("destinationName")) {
      names.append(label->text());
    }
    return names;
  };
  const QStringList expected{QStringLiteral("SHUTTLE"), QStringLiteral("Jobs")};
  EXPECT_TRUE(waitFor([&] { return rowNames() == expected; }, std::chrono::seconds(20)))
      << rowNames().join(QStringLiteral(", ")).toStdString();
  // The start check and the footer's summary speak of the same drive: the two folders share it,
  // so its space is counted once, under the main folder's name.
  QStringList spaces;
  for (const DestinationSpace& space : m_model->destinationSpaces()) {
    spaces.append(QString::fromStdString(space.name));
  }
  EXPECT_EQ(spaces, QStringList{QStringLiteral("SHUTTLE")});
}

}  // namespace
}  // namespace ardentwick
