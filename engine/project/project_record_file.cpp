#include "engine/project/project_record_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "engine/copy/xxh64.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/temporary_files.h"
#include "engine/project/layout.h"
#include "engine/project/project_record_reader.h"
#include "engine/project/project_store.h"

namespace ardentwick::ProjectStore {

namespace fs = std::filesystem;

namespace {

// A record file read in steps, never held whole. It stops, as at the file's end, at a read
// error, past kMaxRecordBytes or at a stretch too long; the reason is kept.
class RecordFileBuffer : public std::streambuf {
 public:
  RecordFileBuffer(const fs::path& file, FileCalls& calls)
      : m_file(file), m_calls(calls), m_fd(files::openRegular(file, calls)), m_buffer(kStep) {
    struct stat info {};
    // A file known to be too large is refused before a byte of it is read.
    if (m_calls.fstat(m_fd.get(), &info) == 0 && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) > kMaxRecordBytes) {
      throw tooLarge();
    }
    m_size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  }

  size_t sizeOnDisk() const { return m_size; }
  // Of the bytes read so far.
  std::uint64_t digest() const { return m_digest.digest(); }

  // Reads the rest without parsing it.
  void readToEnd() {
    while (underflow() != traits_type::eof()) setg(egptr(), egptr(), egptr());
  }

  // Throws why the reading stopped early, if it did.
  void checkEnd() const {
    if (m_error) std::rethrow_exception(m_error);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_error) return traits_type::eof();
    ssize_t got = m_calls.read(m_fd.get(), m_buffer.data(), m_buffer.size());
    try {
      if (got < 0) throw PosixError("read", m_file, static_cast<int>(-got));
      m_read += static_cast<size_t>(got);
      if (m_read > kMaxRecordBytes) throw tooLarge();
      if (!m_run.add(m_buffer.data(), static_cast<size_t>(got))) valueTooLong();
      m_digest.update(m_buffer.data(), static_cast<size_t>(got));
    } catch (const Error&) {
      m_error = std::current_exception();
      return traits_type::eof();
    }
    if (got == 0) return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr size_t kStep = 256 * 1024;

  Error tooLarge() const {
    return Error("The file " + m_file.string() + " is larger than expected.");
  }

  fs::path m_file;
  FileCalls& m_calls;
  UniqueFd m_fd;
  std::vector<char> m_buffer;
  size_t m_size = 0;
  size_t m_read = 0;
  UnquotedRun m_run;
  XXH64 m_digest;
  std::exception_ptr m_error;
};

}  // namespace

std::pair<ProjectState, std::uint64_t> decodeFile(const fs::path& file, FileCalls& calls) {
  RecordFileBuffer buffer(file, calls);
  std::istream stream(&buffer);
  ProjectState state = readRecord(stream, buffer.sizeOnDisk(), [&] { buffer.checkEnd(); });
  return {std::move(state), buffer.digest()};
}

std::uint64_t digestOf(const fs::path& file, FileCalls& calls) {
  RecordFileBuffer buffer(file, calls);
  buffer.readToEnd();
  buffer.checkEnd();
  return buffer.digest();
}

namespace {

// The start time, in clock ticks after boot, of the process `pid` (/proc/<pid>/stat, its 22nd
// field, after the command name in parentheses, which may hold any character); none when it
// cannot be read.
std::optional<std::uint64_t> startOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(nameEnd + 1);
  // Fields 3 (the state) to 22 follow, separated by single spaces.
  for (int field = 3; field < 22; ++field) {
    const size_t space = rest.find(' ', 1);
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space);
  }
  rest.remove_prefix(1);
  std::uint64_t start = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), start);
  if (error != std::errc{} || end == rest.data()) return std::nullopt;
  return start;
}

// This process's start, read once per process: a forked child reads its own.
std::optional<std::uint64_t> ownStart() {
  static std::mutex mutex;
  static pid_t readFor = 0;
  static std::optional<std::uint64_t> start;
  std::lock_guard lock(mutex);
  if (readFor != ::getpid()) {
    readFor = ::getpid();
    start = startOf(readFor);
  }
  return start;
}

// Whether the writer named by a temporary file may still run: a process of that id runs and
// started when the writer did. A start of 0 is a writer that could not read its own: any
// process of its id may be it.
bool writerMayRun(std::uint64_t pid, std::uint64_t start) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  const auto id = static_cast<pid_t>(pid);
  if (id == ::getpid()) {
    const std::optional<std::uint64_t> own = ownStart();
    return start == 0 || !own || *own == start;
  }
  if (start != 0) {
    if (std::optional<std::uint64_t> running = startOf(id)) return *running == start;
  }
  return ::kill(id, 0) == 0 || errno != ESRCH;
}

// The decimal numbers joined by "-" between a record temporary's name and ".tmp"; none for any
// other name.
std::optional<std::vector<std::uint64_t>> numbersOf(std::string_view name) {
  constexpr std::string_view kStart = ".project.json.";
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() <= kStart.size() + kEnd.size() || !name.starts_with(kStart) ||
      !name.ends_with(kEnd)) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  std::vector<std::uint64_t> numbers;
  while (true) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(middle.data(), middle.data() + middle.size(), number);
    if (error != std::errc{} || end == middle.data()) return std::nullopt;
    numbers.push_back(number);
    middle.remove_prefix(static_cast<size_t>(end - middle.data()));
    if (middle.empty()) return numbers;
    if (middle.front() != '-') return std::nullopt;
    middle.remove_prefix(1);
  }
}

}  // namespace

std::string writerTag() {
  return std::to_string(::getpid()) + "-" + std::to_string(ownStart().value_or(0));
}

std::vector<fs::path> removeAbandonedTemporaries(const fs::path& root, FileCalls& calls) {
  static const Logger kLog("project");
  const fs::path folder = Layout::stateFile(root).parent_path();
  std::vector<fs::path> removed;
  for (const std::string& name : files::listFolderQuietly(folder)) {
    const std::optional<std::vector<std::uint64_t>> numbers = numbersOf(name);
    // Written by this version: writer, start, random, count. By earlier ones: random, count.
    if (!numbers || (numbers->size() != 4 && numbers->size() != 2)) continue;
    const fs::path temporary = folder / name;
    struct stat info {};
    if (calls.lstat(temporary.string(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    TemporaryFiles::Writer writer = TemporaryFiles::Writer::unnamed;
    if (numbers->size() == 4) {
      writer = writerMayRun((*numbers)[0], (*numbers)[1]) ? TemporaryFiles::Writer::mayRun
                                                          : TemporaryFiles::Writer::gone;
    }
    if (!TemporaryFiles::mayRemove(writer, info)) continue;
    if (calls.unlink(temporary.string()) == 0) {
      kLog.info("Removed the temporary file of a save that was stopped: " + temporary.string());
      removed.push_back(temporary);
    }
  }
  return removed;
}

}  // namespace ardentwick::ProjectStore
