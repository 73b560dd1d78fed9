#pragma once

#include <fcntl.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/platform/file_calls.h"

namespace ardentwick::testing {

// The real calls, writing down the calls that change or sync what is on disk, each as its
// name and the path it concerns ("fsync /x/a.json", "renameExchange /x/.Day03-new-…").
class RecordingFileCalls : public FileCalls {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  int open(const std::string& path, int flags, mode_t mode) override {
    int fd = FileCalls::open(path, flags, mode);
    std::lock_guard lock(m_mutex);
    if (fd >= 0) m_paths[fd] = path;
    if ((flags & O_CREAT) != 0) m_calls.push_back("create " + path);
    return fd;
  }
  int close(int fd) override {
    {
      std::lock_guard lock(m_mutex);
      m_paths.erase(fd);
    }
    return FileCalls::close(fd);
  }
  int fsync(int fd) override {
    note("fsync " + pathOf(fd));
    return FileCalls::fsync(fd);
  }
  int fsyncFolder(const std::string& path) override {
    note("fsyncFolder " + path);
    // Its own open and fsync are part of it.
    m_inFolderSync = true;
    int result = FileCalls::fsyncFolder(path);
    m_inFolderSync = false;
    return result;
  }
  int mkdir(const std::string& path, mode_t mode) override {
    note("mkdir " + path);
    return FileCalls::mkdir(path, mode);
  }
  int rmdir(const std::string& path) override {
    note("rmdir " + path);
    return FileCalls::rmdir(path);
  }
  int unlink(const std::string& path) override {
    note("unlink " + path);
    return FileCalls::unlink(path);
  }
  int rename(const std::string& from, const std::string& to) override {
    note("rename " + from + " " + to);
    return FileCalls::rename(from, to);
  }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    note("renameNoReplace " + from + " " + to);
    return FileCalls::renameNoReplace(from, to);
  }
  int renameExchange(const std::string& from, const std::string& to) override {
    note("renameExchange " + from + " " + to);
    return FileCalls::renameExchange(from, to);
  }

 private:
  void note(std::string call) {
    if (m_inFolderSync) return;
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  std::string pathOf(int fd) const {
    std::lock_guard lock(m_mutex);
    auto found = m_paths.find(fd);
    return found == m_paths.end() ? std::string() : found->second;
  }

  // Set on the calling thread only; the recorded calls come from one thread.
  bool m_inFolderSync = false;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;    // guarded by m_mutex
  std::map<int, std::string> m_paths;  // guarded by m_mutex
};

}  // namespace ardentwick::testing
