/*
 * Reads window properties from the X server and runs openbox as a child process. Both halves use
 * the same helpers: a connection is opened for the one call, names are turned into atoms, and
 * property() returns the values, with an empty list for a failed read. windowFacts() leaves unset
 * whatever it could not read. WindowManager forks first and then polls the root window, so the
 * child is stopped by the constructor when it gives up and by the destructor otherwise.
 */
#include "tests/app/day/day_x11.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ardentwick::testing {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connect(const char* display) {
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for.
  // The holder disconnects a failed one too. A null display means the one DISPLAY names.
  Connection connection(xcb_connect(display, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) return nullptr;
  return connection;
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string atomName(xcb_connection_t* connection, xcb_atom_t value) {
  std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
      xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, value), nullptr),
      &std::free);
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     xcb_get_atom_name_name_length(reply.get()));
}

// The 32-bit values of a window's property; empty when it has none.
std::vector<std::uint32_t> property(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t name) {
  // Reads at most 64 units of 32 bits from offset 0, which is 256 bytes; values beyond that are
  // cut off.
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_ANY, 0, 64), nullptr),
      &std::free);
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: five values come as 20 bytes, and 20 / 4 gives 5.
  return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  // Waiting collects the child's exit status, so no zombie stays; a signal that interrupts the
  // wait only starts it again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

X11WindowFacts windowFacts(std::uint32_t window) {
  X11WindowFacts facts;
  Connection connection = connect(nullptr);
  if (!connection) return facts;
  xcb_connection_t* x = connection.get();
  for (std::uint32_t type : property(x, window, atom(x, "_NET_WM_WINDOW_TYPE"))) {
    facts.types.push_back(atomName(x, type));
  }
  if (std::vector<std::uint32_t> owner = property(x, window, XCB_ATOM_WM_TRANSIENT_FOR);
      !owner.empty()) {
    facts.transientFor = owner.front();
  }
  // flags, functions, decorations, input mode, status; functions count when flags say so.
  std::vector<std::uint32_t> motif = property(x, window, atom(x, "_MOTIF_WM_HINTS"));
  // Flags of 3 have the lowest bit set, so the functions word is taken; flags of 2 leave the field
  // unset although the word is there.
  if (motif.size() >= 2 && (motif[0] & 1u) != 0) facts.motifFunctions = motif[1];
  return facts;
}

WindowManager::WindowManager(const std::string& display, const std::filesystem::path& log) {
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (m_pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    // The descriptor itself closes on exec, while the copies dup2 makes lack that flag and stay
    // open as openbox's stdout and stderr.
    int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output >= 0) {
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
    }
    // No session manager to talk to, no autostart of the user's programs.
    ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Openbox announces itself on the root window once it manages the screen.
  Connection connection = connect(display.c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (connection && std::chrono::steady_clock::now() < deadline) {
    xcb_connection_t* x = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    if (!property(x, root, atom(x, "_NET_SUPPORTING_WM_CHECK")).empty()) return;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The destructor doesn't run for an object whose constructor throws, so the child has to be
  // stopped here.
  stop(m_pid);
  m_pid = -1;
  throw std::runtime_error("openbox did not start on " + display + " (see " + log.string() + ")");
}

WindowManager::~WindowManager() {
  if (m_pid > 0) stop(m_pid);
}

}  // namespace ardentwick::testing
