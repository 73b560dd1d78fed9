#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"

// Cards for the model's tests: files written onto mounted images, and the same image mounted
// again as a card put back in.
namespace ardentwick::testing {

inline void writeFileAt(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A Sony card's clip and the clip XML its camera writes beside it.
inline void writeSonyCard(const std::filesystem::path& root, const std::string& clip = "C0001") {
  std::filesystem::create_directories(root / "PRIVATE/M4ROOT/CLIP");
  makeClip(root / "PRIVATE/M4ROOT/CLIP" / (clip + ".MP4"));
  writeFileAt(root / "PRIVATE/M4ROOT/CLIP" / (clip + "M01.XML"),
              "<?xml version=\"1.0\"?><NonRealTimeMeta><Device manufacturer=\"Sony\" "
              "modelName=\"ILME-FX3\"/></NonRealTimeMeta>");
}

// A second mount of a device or image the test mounted before, at a folder of the test's
// choosing; unmounted lazily when it goes.
class Remount {
 public:
  // An ext4 device again, at `folder`.
  static Remount ext4(const std::string& device, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    runCommandOrThrow({"mount", "-t", "ext4", device, folder.string()});
    return Remount(folder, false);
  }
  // A FAT image again, at `folder` (the folder it had before, as a system without UUIDs
  // would reuse it).
  static Remount fat(const std::filesystem::path& image, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    runCommandOrThrow({"fusefat", "-o", "rw+,allow_other", image.string(), folder.string()});
    return Remount(folder, true);
  }
  Remount(Remount&& other) noexcept : m_folder(std::move(other.m_folder)), m_fuse(other.m_fuse) {
    other.m_folder.clear();
  }
  ~Remount() { unmount(); }

  const std::filesystem::path& path() const { return m_folder; }
  void unmount() {
    if (m_folder.empty()) return;
    if (m_fuse) {
      runCommand({"fusermount", "-uz", m_folder.string()});
    } else {
      // A folder of the test's own: the original mount's folder stays for its owner.
      runCommand({"umount", "-l", m_folder.string()});
      std::error_code error;
      std::filesystem::remove(m_folder, error);
    }
    m_folder.clear();
  }

 private:
  Remount(std::filesystem::path folder, bool fuse) : m_folder(std::move(folder)), m_fuse(fuse) {}
  std::filesystem::path m_folder;
  bool m_fuse = false;
};

}  // namespace ardentwick::testing
