#include "engine/platform/error.h"

#include <cstring>

namespace ardentwick {

namespace {
std::string errorText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}
}  // namespace

PosixError::PosixError(std::string call, std::filesystem::path path, int code)
    : Error(errorText(code)), m_call(std::move(call)), m_path(std::move(path)), m_code(code) {}

std::string PosixError::detail() const { return m_call + " " + m_path.string() + ": " + what(); }

}  // namespace ardentwick
