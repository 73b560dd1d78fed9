// Packs a folder tree into a zip archive whose bytes depend only on the names and contents of
// the files: entries in name order, one fixed time stamp, fixed owners and permissions. The
// archive's hash tells an installed copy whether it is current, so it must not change from one
// build to the next.
//
//   zip_tree <folder> <archive.zip>
//
// Files named ".keep" only hold empty folders in the repository and are left out.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr time_t kFixedTime = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr const char* kPlaceholderName = ".keep";

struct ArchiveDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

struct Item {
  std::vector<std::string> components;
  fs::path path;
};

void collect(const fs::path& folder, std::vector<std::string>& prefix, std::vector<Item>& items) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name == kPlaceholderName && !entry.is_directory()) continue;
    prefix.push_back(name);
    items.push_back(Item{prefix, entry.path()});
    if (entry.is_directory() && !entry.is_symlink()) collect(entry.path(), prefix, items);
    prefix.pop_back();
  }
}

std::string join(const std::vector<std::string>& components) {
  std::string joined;
  for (const std::string& component : components) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  return joined;
}

void check(archive* writer, int status) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer));
}

void pack(const fs::path& folder, const fs::path& output) {
  std::vector<Item> items;
  std::vector<std::string> prefix;
  collect(folder, prefix, items);
  // Component by component, so that a folder comes right before its own entries.
  std::sort(items.begin(), items.end(),
            [](const Item& left, const Item& right) { return left.components < right.components; });

  std::unique_ptr<archive, ArchiveDeleter> writer(archive_write_new());
  check(writer.get(), archive_write_set_format_zip(writer.get()));
  check(writer.get(), archive_write_open_filename(writer.get(), output.c_str()));
  for (const Item& item : items) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    fs::file_status status = fs::symlink_status(item.path);
    std::string name = join(item.components);
    std::string data;
    if (fs::is_symlink(status)) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_perm(entry.get(), 0777);
      archive_entry_set_symlink(entry.get(), fs::read_symlink(item.path).c_str());
    } else if (fs::is_directory(status)) {
      name += '/';
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_perm(entry.get(), 0755);
    } else if (fs::is_regular_file(status)) {
      std::ifstream input(item.path, std::ios::binary);
      data.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
      if (!input.good() && !input.eof()) throw std::runtime_error("cannot read " + name);
      bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), executable ? 0755 : 0644);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    } else {
      throw std::runtime_error("not a file, folder or link: " + name);
    }
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_mtime(entry.get(), kFixedTime, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    check(writer.get(), archive_write_header(writer.get(), entry.get()));
    if (!data.empty() && archive_write_data(writer.get(), data.data(), data.size()) !=
                             static_cast<la_ssize_t>(data.size())) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
  }
  check(writer.get(), archive_write_close(writer.get()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_tree <folder> <archive.zip>\n");
    return 2;
  }
  // The zip format keeps local times: pack in one fixed zone.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  fs::path output(argv[2]);
  fs::path partial = output;
  partial += ".partial";
  try {
    pack(argv[1], partial);
    fs::rename(partial, output);
  } catch (const std::exception& error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    std::fprintf(stderr, "zip_tree: %s\n", error.what());
    return 1;
  }
  return 0;
}
