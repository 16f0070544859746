#include "private_bus.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tamzo::testing {
namespace {

constexpr int address_wait_ms = 20'000;

std::string configuration(const std::filesystem::path& socket_folder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir=" +
         socket_folder.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Reads the first line the daemon prints on `fd`, waiting at most the bound.
std::string read_address(int fd) {
  std::string text;
  char buffer[512];
  while (text.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, address_wait_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return {};
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

PrivateBus::PrivateBus() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tamzo-bus.XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("private bus: no folder");
  directory_ = name.data();
  auto config_path = directory_ / "bus.conf";
  {
    std::ofstream out(config_path);
    out << configuration(directory_);
    if (!out) throw std::runtime_error("private bus: cannot write its configuration");
  }

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("private bus: no pipe");
  // Everything the child needs is built before fork: only async-signal-safe
  // calls happen between fork and exec.
  std::string config_argument = "--config-file=" + config_path.string();
  std::string print_argument = "--print-address=" + std::to_string(pipe_fds[1]);
  const char* argv[] = {"dbus-daemon", config_argument.c_str(), "--nofork", print_argument.c_str(), nullptr};
  pid_t parent = ::getpid();
  daemon_ = ::fork();
  if (daemon_ < 0) throw std::runtime_error("private bus: fork failed");
  if (daemon_ == 0) {
    // The daemon must not outlive a test process that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::close(pipe_fds[0]);
    ::execvp("dbus-daemon", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  address_ = read_address(pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (address_.empty()) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
    throw std::runtime_error("private bus: dbus-daemon did not start");
  }
}

PrivateBus::~PrivateBus() {
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

const std::string& process_session_bus() {
  // Destroyed at exit, after every test.
  static const std::unique_ptr<PrivateBus> bus = [] {
    auto started = std::make_unique<PrivateBus>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", started->address().c_str(), 1);
    // GLib's shared session connection ends the process when its bus goes
    // away; this bus goes away at exit, while the process is already ending.
    GError* error = nullptr;
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (shared == nullptr) {
      std::string message = std::string("private bus: cannot connect: ") + (error ? error->message : "");
      g_clear_error(&error);
      throw std::runtime_error(message);
    }
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    // The reference is kept: the shared connection lives as long as the process.
    return started;
  }();
  return bus->address();
}

}  // namespace tamzo::testing
