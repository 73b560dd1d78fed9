#include "engine/project/project_record_file.h"

#include <sys/stat.h>

#include <exception>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "engine/copy/xxh64.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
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

}  // namespace ardentwick::ProjectStore
