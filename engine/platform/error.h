#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ardentwick {

// Base of every error the engine throws. what() is the text a user may be shown.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed system call: the call's name, the path it worked on, and errno.
// what() is strerror(errno), the user-facing text; detail() adds call and path for logs.
class PosixError : public Error {
 public:
  PosixError(std::string call, std::filesystem::path path, int code);

  int code() const noexcept { return m_code; }
  const std::string& call() const noexcept { return m_call; }
  const std::filesystem::path& path() const noexcept { return m_path; }
  std::string detail() const;

 private:
  std::string m_call;
  std::filesystem::path m_path;
  int m_code;
};

// Long work that was asked to stop.
class Cancelled : public Error {
 public:
  Cancelled() : Error("Stopped") {}
};

}  // namespace ardentwick
