// The Linux desktop's folders and viewer: "user-dirs.dirs" as xdg-user-dirs
// writes it, the environment, and the real /usr/bin/xdg-open choosing the
// default application from a test home's "mimeapps.list".

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "file_fixture.hpp"
#include "integrations/files/saved_file.hpp"
#include "platform/linux/xdg_attachment_platform.hpp"
#include "platform/linux/xdg_user_dirs.hpp"

namespace tamzo::platform {
namespace {

namespace fs = std::filesystem;
using integrations::testing::read_file;
using integrations::testing::status_of;
using integrations::testing::TemporaryFolder;
using integrations::testing::write_file;

shell::Environment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(XdgUserDirs, ReadsTheLinesXdgUserDirsWrites) {
  const fs::path home = "/home/анна";
  struct Case {
    const char* shows;
    std::string text;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"home_relative", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"localised", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", home / "Загрузки"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"", fs::path("/srv/downloads")},
      {"escaped_quote_and_dollar", R"(XDG_DOWNLOAD_DIR="$HOME/a \"b\" \$c")", home / "a \"b\" $c"},
      {"home_itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"", home},
      {"comments_and_blanks", "# XDG_DOWNLOAD_DIR=\"/no\"\n\n  XDG_DOWNLOAD_DIR = \"/yes\"  \r\n", fs::path("/yes")},
      {"last_line_wins", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", fs::path("/second")},
      {"unusable_line_keeps_the_earlier", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=relative\n",
       fs::path("/first")},
      {"relative_path", "XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
      {"other_variable_only", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", std::nullopt},
      {"longer_name", "XDG_DOWNLOAD_DIRS=\"/no\"", std::nullopt},
      {"unquoted", "XDG_DOWNLOAD_DIR=/srv/downloads", std::nullopt},
      {"unterminated", "XDG_DOWNLOAD_DIR=\"/srv/downloads", std::nullopt},
      {"text_after_the_quote", "XDG_DOWNLOAD_DIR=\"/srv\"; rm -rf /", std::nullopt},
      {"home_prefix_of_a_longer_word", "XDG_DOWNLOAD_DIR=\"$HOMEFOLDER/x\"", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_user_dir(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.shows;
}

TEST(XdgUserDirs, FoldersFromTheEnvironment) {
  TemporaryFolder root;
  const auto config = root.path() / "config";
  fs::create_directories(config);

  // The file in XDG_CONFIG_HOME wins over the environment variable.
  write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  auto env = environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", config}, {"XDG_DOWNLOAD_DIR", "/env/dl"}});
  EXPECT_EQ(downloads_folder(env), fs::path("/home/u/Загрузки"));

  // Without the file: the variable, when absolute.
  fs::remove(config / "user-dirs.dirs");
  EXPECT_EQ(downloads_folder(env), fs::path("/env/dl"));
  EXPECT_EQ(
      downloads_folder(environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", config}, {"XDG_DOWNLOAD_DIR", "dl"}})),
      std::nullopt);

  // ~/.config when XDG_CONFIG_HOME is unset or not absolute.
  fs::create_directories(root.path() / "home" / ".config");
  write_file(root.path() / "home" / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/from/home/config\"\n");
  EXPECT_EQ(downloads_folder(environment({{"HOME", root.path() / "home"}, {"XDG_CONFIG_HOME", "relative"}})),
            fs::path("/from/home/config"));

  EXPECT_EQ(home_folder(environment({{"HOME", "/home/u"}})), fs::path("/home/u"));
  // A relative HOME is not used: the account's entry answers instead.
  const auto from_account = home_folder(environment({{"HOME", "home/u"}}));
  ASSERT_TRUE(from_account);
  EXPECT_TRUE(from_account->is_absolute());

  EXPECT_EQ(temporary_folder(environment({{"TMPDIR", "/var/tmp/u"}})), fs::path("/var/tmp/u"));
  EXPECT_EQ(temporary_folder(environment({{"TMPDIR", "tmp"}})), fs::path("/tmp"));
  EXPECT_EQ(temporary_folder(environment({{"TMPDIR", ""}})), fs::path("/tmp"));
  EXPECT_EQ(temporary_folder(environment({})), fs::path("/tmp"));
}

// A home with one application, registered as the default for PDF files,
// that records what it was asked to open.
struct RecordingHome {
  explicit RecordingHome(const fs::path& root) : home(root / "home"), record(root / "record") {
    const auto applications = home / ".local/share/applications";
    fs::create_directories(applications);
    fs::create_directories(home / ".config");
    const auto handler = root / "record-open.sh";
    // Writes the path, the copy's mode and its content, then moves the record
    // into place in one step, so the test never reads half of it.
    write_file(handler,
               "#!/bin/sh\n"
               "{ printf '%s\\n' \"$1\"; stat -c %a \"$1\"; cat \"$1\"; } > \"" +
                   record.string() +
                   ".part\"\n"
                   "mv \"" +
                   record.string() + ".part\" \"" + record.string() + "\"\n",
               0700);
    write_file(applications / "tamzo-recorder.desktop", "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                                                            handler.string() + " %f\nMimeType=application/pdf;\n");
    write_file(home / ".config/mimeapps.list", "[Default Applications]\napplication/pdf=tamzo-recorder.desktop\n");
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string(), "XDG_DATA_DIRS=/usr/share", "XDG_CONFIG_DIRS=/etc/xdg",
            // xdg-open consults the MIME defaults only with a display; no
            // desktop is named, so it takes its generic road.
            "DISPLAY=:99", "PATH=/usr/bin:/bin"};
  }

  // The record, once the handler moved it into place; nothing after `bound`.
  std::optional<std::string> wait_for_record(std::chrono::milliseconds bound) const {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) return std::nullopt;
    ::inotify_add_watch(watch, record.parent_path().c_str(), IN_MOVED_TO | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::optional<std::string> found;
    while (true) {
      // Looked at after the watch exists, so an early record is not missed.
      if (fs::exists(record)) {
        found = read_file(record);
        break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char events[4096];
      (void)::read(watch, events, sizeof events);
    }
    ::close(watch);
    return found;
  }

  fs::path home;
  fs::path record;
};

TEST(XdgOpenViewer, TheDefaultApplicationGetsTheStagedReadOnlyCopy) {
  TemporaryFolder root;
  RecordingHome recording(root.path());
  XdgAttachmentPlatform platform(
      {.environment = environment({{"TMPDIR", root.path()}}), .viewer_environment = recording.environment()});

  auto saved = integrations::files::write_attachment(root.path() / "Downloads", "Отчёт 2024.pdf", "%PDF-1.7 recorded",
                                                     {"origin-x", "alice", 1});
  ASSERT_TRUE(saved);
  auto staged = integrations::files::stage_verified(*saved, platform.temporary_folder());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(platform.open_viewer(staged->path()));

  const auto record = recording.wait_for_record(std::chrono::seconds{60});
  ASSERT_TRUE(record) << "the recording handler never ran";
  EXPECT_EQ(*record, staged->path().string() + "\n400\n%PDF-1.7 recorded");
}

TEST(XdgOpenViewer, AProgramThatCannotStartIsReported) {
  TemporaryFolder root;
  XdgAttachmentPlatform missing({.viewer = (root.path() / "no-such-viewer").string()});
  auto result = missing.open_viewer(root.path() / "x.pdf");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "attachment_open_failed");

  write_file(root.path() / "not-executable", "#!/bin/sh\n", 0600);
  XdgAttachmentPlatform refused({.viewer = (root.path() / "not-executable").string()});
  EXPECT_FALSE(refused.open_viewer(root.path() / "x.pdf"));
}

// Children of this process still in the process table, finished or not.
std::vector<int> children() {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) found.push_back(std::stoi(entry.path().filename()));
  }
  return found;
}

TEST(XdgOpenViewer, AViewerThatEndedIsReaped) {
  TemporaryFolder root;
  XdgAttachmentPlatform quick({.viewer = "/bin/true"});
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(quick.open_viewer(root.path() / "x.pdf"));
  // A child that ended and nobody waited for stays in the table as a zombie.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  auto left = children();
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    // Nothing announces a reaped child to a bystander: look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    left = children();
  }
  EXPECT_TRUE(left.empty()) << left.size() << " children left";
}

}  // namespace
}  // namespace tamzo::platform
