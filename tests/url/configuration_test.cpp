// The protected "gateway-origin" file, the environment override and the
// built-in default.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "configuration.hpp"

namespace tamzo::configuration {
namespace {

namespace fs = std::filesystem;

// A user id picked only to differ from the runner's own. Giving the origin file to it needs chown,
// so the other_owner case is skipped unless the test runs as root.
constexpr uid_t other_uid = 54321;

// Gives each test a fresh folder under the system temp directory and removes it, with everything
// in it, on destruction. If mkdtemp fails, path stays empty, which is why the parameterised test
// asserts it is non-empty before use.
struct TempFolder {
  TempFolder() {
    // mkdtemp rewrites the six X characters in place, so it needs a writable buffer;
    // pattern.data() gives it the string's own storage.
    std::string pattern = (fs::temp_directory_path() / "tamzo-origin-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) path = made;
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing when the folder is empty or
    // already gone.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The ofstream temporary is flushed and closed at the end of its statement, before chmod runs.
// chmod sets the mode exactly, with no umask applied, so a 0640 row really gives group read
// access.
void write_file(const fs::path& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

// Turns success and failure into one string, the normalised origin or the error code, so every
// table row compares with a single EXPECT_EQ.
std::string origin_of(const Result<TrustedOrigin>& result) {
  return result ? result->origin() : std::string(result.error().code());
}

// How the "gateway-origin" entry is placed inside the folder: a plain file, a symlink to a file
// with valid contents, a directory, or a file owned by another user.
enum class Layout { regular, symlink_to_good_file, directory, other_owner };

struct FileCase {
  const char* name;
  std::string content;
  mode_t file_mode;
  mode_t folder_mode;
  Layout layout;
  const char* expected;  // an origin, or the error code
};

class OriginFile : public testing::TestWithParam<FileCase> {};

TEST_P(OriginFile, WinsOverTheEnvironmentWhenItExists) {
  const auto& c = GetParam();
  // Skipped before the folder is made, so a non-root run creates nothing.
  if (c.layout == Layout::other_owner && ::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  fs::path file = folder.path / "gateway-origin";
  switch (c.layout) {
    case Layout::regular:
      write_file(file, c.content, c.file_mode);
      break;
    case Layout::other_owner:
      write_file(file, c.content, c.file_mode);
      ASSERT_EQ(::chown(file.c_str(), other_uid, other_uid), 0);
      break;
    // The target alone would be accepted, with good content and mode 0600, so a rejection here can
    // only come from the entry being a symlink.
    case Layout::symlink_to_good_file:
      write_file(folder.path / "target", c.content, c.file_mode);
      fs::create_symlink(folder.path / "target", file);
      break;
    case Layout::directory:
      fs::create_directory(file);
      ::chmod(file.c_str(), c.file_mode);
      break;
  }
  // The folder's mode is one of the inputs under test. It is applied after the entry is created,
  // so every layout is built with the same 0700 folder first.
  ASSERT_EQ(::chmod(folder.path.c_str(), c.folder_mode), 0);
  // The override would be valid: an unusable file must still not fall back.
  auto result = gateway_origin(folder.path, std::string("https://override.example"));
  ::chmod(folder.path.c_str(), 0700);
  EXPECT_EQ(origin_of(result), c.expected);
}

const std::string good = "https://file.example:9443";

// The accepted rows show what the file may hold: the origin followed by one LF, one CRLF or
// nothing, with the file readable only by its owner (0600 or 0400). The folder may be readable by
// others but not writable by group or world. Every other row must yield the error and never the
// valid override.
const FileCase file_cases[] = {
    {"line_feed", good + "\n", 0600, 0700, Layout::regular, "https://file.example:9443"},
    {"crlf", good + "\r\n", 0600, 0700, Layout::regular, "https://file.example:9443"},
    {"no_line_end", good, 0600, 0700, Layout::regular, "https://file.example:9443"},
    {"read_only_owner", good + "\n", 0400, 0700, Layout::regular, "https://file.example:9443"},
    {"folder_readable_by_others", good + "\n", 0600, 0755, Layout::regular, "https://file.example:9443"},
    {"two_line_feeds", good + "\n\n", 0600, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"two_crlf", good + "\r\n\r\n", 0600, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"lone_carriage_return", good + "\r", 0600, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"trailing_space", good + " \n", 0600, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"empty", "", 0600, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"invalid_utf8", good + "\xFF\n", 0600, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"http_origin", "http://file.example\n", 0600, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"group_readable", good + "\n", 0640, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"world_readable", good + "\n", 0644, 0700, Layout::regular, "gateway_configuration_invalid"},
    {"folder_group_writable", good + "\n", 0600, 0775, Layout::regular, "gateway_configuration_invalid"},
    {"folder_world_writable", good + "\n", 0600, 0707, Layout::regular, "gateway_configuration_invalid"},
    {"symlink_to_good_file", good + "\n", 0600, 0700, Layout::symlink_to_good_file, "gateway_configuration_invalid"},
    {"directory_in_its_place", "", 0700, 0700, Layout::directory, "gateway_configuration_invalid"},
    {"other_owner", good + "\n", 0600, 0700, Layout::other_owner, "gateway_configuration_invalid"},
};

// The lambda turns each row's name into the test name, so names must be unique and be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Table, OriginFile, testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OriginFileSize, ALongValidFileOf4096BytesIsAccepted) {
  // "https://", a host of 4,087 characters and "\n": 4,096 bytes. One more
  // letter in the host is still a valid origin, so only the size refuses it.
  constexpr size_t host_size = 4'096 - 9;
  std::string host;
  while (host.size() + 64 < host_size) host += std::string(63, 'a') + ".";
  // Fills the rest with one last label of 4,087 − 4,032 = 55 'b', which keeps every label within
  // 63 characters.
  host += std::string(host_size - host.size(), 'b');
  std::string text = "https://" + host + "\n";
  // Guards the arithmetic above, so the boundary really is 4,096 bytes.
  ASSERT_EQ(text.size(), 4'096u);
  TempFolder folder;
  write_file(folder.path / "gateway-origin", text, 0600);
  auto accepted = gateway_origin(folder.path, std::nullopt);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->origin(), "https://" + host);

  // 4,097 bytes. The last label grows to 56 letters, still a legal label, so the file is refused
  // only for its size.
  write_file(folder.path / "gateway-origin", "https://" + host + "b\n", 0600);
  EXPECT_EQ(origin_of(gateway_origin(folder.path, std::nullopt)), "gateway_configuration_invalid");
}

// override_bytes carries the environment value as given. nullopt stands for an unset variable,
// which differs from an empty string.
struct EnvironmentCase {
  const char* name;
  std::optional<std::string> override_bytes;
  const char* expected;
};

class OriginWithoutFile : public testing::TestWithParam<EnvironmentCase> {};

// The folder is empty, so the result comes only from the override or the default.
TEST_P(OriginWithoutFile, UsesTheOverrideElseTheDefault) {
  const auto& c = GetParam();
  TempFolder folder;
  EXPECT_EQ(origin_of(gateway_origin(folder.path, c.override_bytes)), c.expected);
}

// Accepted overrides are normalised: scheme and host lowercased, the default port 443 and a single
// trailing slash dropped. An empty override is an error rather than a reason to use the default,
// and a trailing line end is not trimmed.
const EnvironmentCase environment_cases[] = {
    {"no_override_gives_default", std::nullopt, "https://gateway.tamzo.ru"},
    {"override", "https://env.example:8443", "https://env.example:8443"},
    {"override_normalised", "HTTPS://ENV.Example:443/", "https://env.example"},
    {"empty_override_does_not_fall_back", "", "gateway_configuration_invalid"},
    {"invalid_utf8_override", "https://env\xC3.example", "gateway_configuration_invalid"},
    {"override_not_trimmed", "https://env.example\n", "gateway_configuration_invalid"},
    {"override_with_path", "https://env.example/v1", "gateway_configuration_invalid"},
};

INSTANTIATE_TEST_SUITE_P(Table, OriginWithoutFile, testing::ValuesIn(environment_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder path that does not exist counts as "no file", so the override is used.
TEST(OriginWithoutFile, AMissingFolderFallsBackLikeAMissingFile) {
  TempFolder folder;
  auto result = gateway_origin(folder.path / "not-made", std::string("https://env.example"));
  EXPECT_EQ(origin_of(result), "https://env.example");
}

// The folder path names a regular file. That is an error, not a fallback to the default.
TEST(OriginWithoutFile, AFolderThatIsAFileIsInvalid) {
  TempFolder folder;
  write_file(folder.path / "plain", "x", 0600);
  EXPECT_EQ(origin_of(gateway_origin(folder.path / "plain", std::nullopt)), "gateway_configuration_invalid");
}

// The profile id follows the normalised origin, so the :443/ spelling matches the plain one, while
// port 8443 gives a different id.
TEST(OriginWithoutFile, SpellingsOfOneOriginShareTheProfileId) {
  TempFolder folder;
  auto plain = gateway_origin(folder.path, std::string("https://env.example"));
  auto spelled = gateway_origin(folder.path, std::string("HTTPS://Env.EXAMPLE:443/"));
  auto other_port = gateway_origin(folder.path, std::string("https://env.example:8443"));
  ASSERT_TRUE(plain && spelled && other_port);
  EXPECT_EQ(plain->profile_id(), spelled->profile_id());
  EXPECT_NE(plain->profile_id(), other_port->profile_id());
}

}  // namespace
}  // namespace tamzo::configuration
