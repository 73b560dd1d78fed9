#pragma once

#include <stop_token>

#include "engine/platform/file_calls.h"

namespace ardentwick::testing {

// File calls that ask for a stop once the file has been read `reads` times.
class StoppingFileCalls : public FileCalls {
 public:
  StoppingFileCalls(std::stop_source& source, int reads) : m_source(source), m_left(reads) {}
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    if (--m_left == 0) m_source.request_stop();
    return FileCalls::pread(fd, buffer, count, offset);
  }

 private:
  std::stop_source& m_source;
  int m_left;
};

}  // namespace ardentwick::testing
