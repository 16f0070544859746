#include "platform/linux/xdg_open_viewer.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "errors/codes.hpp"

extern char** environ;

namespace tamzo::platform {
namespace {

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  bool ready = false;

  SpawnSetup() {
    if (posix_spawnattr_init(&attributes) != 0) return;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attributes);
      return;
    }
    ready = true;
  }
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<void> launch_viewer(const std::string& program, const std::filesystem::path& path,
                           const std::optional<std::vector<std::string>>& environment) {
  SpawnSetup setup;
  if (!setup.ready) return errors::attachment_open_failed;
  // The viewer starts with no blocked signals and SIGPIPE at its default,
  // whatever the threads of this process have set.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attributes, &defaults) != 0 ||
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
    return errors::attachment_open_failed;
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", flags, 0) != 0)
      return errors::attachment_open_failed;
  }

  std::string program_name = program;
  std::string argument = path.string();
  char* arguments[] = {program_name.data(), argument.data(), nullptr};
  std::vector<std::string> entries = environment.value_or(std::vector<std::string>{});
  std::vector<char*> variables;
  for (auto& entry : entries) variables.push_back(entry.data());
  variables.push_back(nullptr);
  pid_t pid = 0;
  // glibc reports a program that cannot be executed here, not as an exit
  // status of the child.
  if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, arguments,
                  environment ? variables.data() : environ) != 0)
    return errors::attachment_open_failed;
  try {
    std::thread(reap, pid).detach();
  } catch (...) {
    // No thread to spare: the viewer runs all the same and stays a zombie
    // after it ends, until the process exits.
  }
  return {};
}

}  // namespace tamzo::platform
