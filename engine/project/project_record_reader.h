#pragma once

// The project record's reader: decodes the record as the parser reads it, never holding a tree
// of the whole document.

#include <cstddef>
#include <cstring>
#include <functional>
#include <istream>
#include <string_view>

#include "engine/project/project_state.h"
#include "engine/project/project_store.h"

namespace ardentwick::ProjectStore {

// Tracks the longest stretch without a quotation mark: every string of a record is a name, a
// path or a date, so no stretch of a record comes near kMaxUnquotedBytes.
class UnquotedRun {
 public:
  // False once a stretch is too long.
  bool add(const char* data, size_t size) {
    const char* end = data + size;
    while (const char* quote = static_cast<const char*>(std::memchr(data, '"', end - data))) {
      m_run += static_cast<size_t>(quote - data);
      if (m_run > kMaxUnquotedBytes) return false;
      m_run = 0;
      data = quote + 1;
    }
    m_run += static_cast<size_t>(end - data);
    return m_run <= kMaxUnquotedBytes;
  }

 private:
  size_t m_run = 0;
};

[[noreturn]] void valueTooLong();

// The record of a file of `bytes` parsed from `input`. `parsed` runs once the parse stops,
// before its verdict, so that why the reading stopped (it throws) wins over the parse's own
// failure. Throws ProjectDecodingError.
ProjectState readRecord(std::istream& input, size_t bytes, const std::function<void()>& parsed);

}  // namespace ardentwick::ProjectStore
