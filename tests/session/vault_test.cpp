/*
 * Checks the profile vault: opening a private folder with an instance lock, refusing unsafe
 * folders and lock files without repairing them, and allowing one open vault per profile, both
 * within a process and across processes via a spawned holder helper. Further tests cover the
 * restore marker, where only exact "1" counts and unsafe markers are neither read nor written, and
 * the keychain item with its inclusive 32,768-byte limit and the mapping of faults to
 * secure_storage_unavailable. A fresh temporary folder per test holds the profile, named after the
 * account, and a concurrency test checks that keychain calls never overlap.
 */
#include "session/vault/vault.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "fake_keychain.hpp"

// The process environment handed to the spawned helper.
extern char** environ;

namespace tamzo::session::vault {
namespace {

namespace fs = std::filesystem;
using testing::FakeKeychain;

// One name serves both as the profile folder's name and as the keychain account.
const std::string account = "origin-" + std::string(64, 'c');

// Creates a unique temporary folder and deletes it with all its contents on destruction, ignoring
// errors.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tamzo-vault-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `lstat` reports a symlink's own type and mode rather than its target's; a failed call is
// recorded as a test failure.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// `fchmod` sets the exact mode afterwards, since the mode given to `open` is reduced by the umask
// and ignored for an existing file.
void write_file(const fs::path& path, std::string_view text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

class VaultTest : public ::testing::Test {
 protected:
  fs::path profile() const { return temp_.path() / account; }
  fs::path marker() const { return profile() / "restore-allowed"; }

  // Records a failed open with its error code before taking the value.
  Vault open_vault() {
    auto vault = Vault::open(profile(), account, keychain_);
    EXPECT_TRUE(vault.ok()) << (vault.ok() ? "" : vault.error().code());
    return std::move(vault).value();
  }

  TempFolder temp_;
  std::shared_ptr<FakeKeychain> keychain_ = std::make_shared<FakeKeychain>();
};

// --- Opening -------------------------------------------------------------------

TEST_F(VaultTest, FreshProfileGetsPrivateFolderAndEmptyLock) {
  auto vault = open_vault();
  EXPECT_EQ(vault.account(), account);
  // Masking with 07777 drops the file-type bits, leaving only the permission bits.
  EXPECT_EQ(mode_of(profile()) & 07777, 0700u);
  EXPECT_TRUE(S_ISDIR(mode_of(profile())));
  const auto lock = profile() / "instance-lock";
  EXPECT_TRUE(S_ISREG(mode_of(lock)));
  EXPECT_EQ(mode_of(lock) & 07777, 0600u);
  EXPECT_EQ(fs::file_size(lock), 0u);

  EXPECT_FALSE(vault.restore_allowed());
  EXPECT_TRUE(vault.prevent_restore().ok());
  EXPECT_FALSE(fs::exists(marker())) << "clearing must not create the marker";
}

TEST_F(VaultTest, ReopeningKeepsTheLockFileContent) {
  { auto vault = open_vault(); }
  // Reopening must not truncate or rewrite the existing lock file.
  write_file(profile() / "instance-lock", "pid", 0600);
  auto vault = open_vault();
  EXPECT_EQ(contents(profile() / "instance-lock"), "pid");
}

TEST_F(VaultTest, RefusesUnsafeProfileFolders) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
    fs::path folder;
  } cases[] = {
      {"group_readable",
       [&] {
         // The `chmod` restores 0755 in case the umask stripped bits during `mkdir`.
         ASSERT_EQ(::mkdir(profile().c_str(), 0755), 0);
         ::chmod(profile().c_str(), 0755);
       },
       profile()},
      {"symlink_to_private_folder", [&] { fs::create_directory_symlink(elsewhere, profile()); }, profile()},
      {"regular_file", [&] { write_file(profile(), "", 0600); }, profile()},
      {"parent_missing", [] {}, temp_.path() / "missing" / account},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Each case starts with no profile folder at all.
    fs::remove_all(profile(), ignored);
    c.plant();
    const auto vault = Vault::open(c.folder, account, keychain_);
    ASSERT_FALSE(vault.ok()) << c.name;
    EXPECT_EQ(vault.error().code(), "secure_storage_unavailable") << c.name;
  }
  // An unsafe folder is reported, never repaired.
  fs::remove_all(profile());
  // The same group-readable folder again, this time checking that the refused open changed neither
  // its mode nor its contents.
  ASSERT_EQ(::mkdir(profile().c_str(), 0755), 0);
  ::chmod(profile().c_str(), 0755);
  EXPECT_FALSE(Vault::open(profile(), account, keychain_).ok());
  EXPECT_EQ(mode_of(profile()) & 07777, 0755u);
  EXPECT_FALSE(fs::exists(profile() / "instance-lock"));
}

TEST_F(VaultTest, RefusesUnsafeLockFiles) {
  const fs::path target = temp_.path() / "target";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"symlink_to_private_file",
       [&](const fs::path& lock) {
         write_file(target, "", 0600);
         fs::create_symlink(target, lock);
       }},
      {"dangling_symlink", [&](const fs::path& lock) { fs::create_symlink(temp_.path() / "none", lock); }},
      {"group_readable", [](const fs::path& lock) { write_file(lock, "", 0640); }},
      {"directory", [](const fs::path& lock) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
      {"fifo", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(profile(), ignored);
    fs::remove(target, ignored);
    // Each case gets a fresh private profile folder, so only the planted lock file is unsafe.
    ASSERT_EQ(::mkdir(profile().c_str(), 0700), 0);
    c.plant(profile() / "instance-lock");
    const auto vault = Vault::open(profile(), account, keychain_);
    ASSERT_FALSE(vault.ok()) << c.name;
    EXPECT_EQ(vault.error().code(), "secure_storage_unavailable") << c.name;
  }
}

// A second open in the same process is refused while the first vault lives; once it is destroyed,
// opening succeeds again.
TEST_F(VaultTest, OneVaultPerProfileEvenInOneProcess) {
  std::optional<Vault> first(open_vault());
  const auto second = Vault::open(profile(), account, keychain_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code(), "realm_already_open");
  first.reset();
  EXPECT_TRUE(Vault::open(profile(), account, keychain_).ok());
}

// A vault held by a process of its own (the holder helper).
class Holder {
 public:
  // Both pipes are close-on-exec so the helper inherits none of the parent's ends; the dup2
  // actions hand it only its own ends as standard input and output.
  explicit Holder(const fs::path& profile) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // The helper program's path comes from a build-time definition.
    std::string program = TAMZO_VAULT_HOLDER;
    std::string folder = profile.string();
    char* argv[] = {program.data(), folder.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (spawned != 0) throw std::runtime_error("spawn failed");
  }
  ~Holder() { finish(); }

  // The helper's one line, waited for with a bound.
  std::string answer() {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) != 1) return "timed out";
      char buffer[64];
      const ssize_t count = ::read(output_, buffer, sizeof buffer);
      if (count <= 0) return line;
      line.append(buffer, static_cast<std::size_t>(count));
    }
    return line.substr(0, line.find('\n'));
  }

  // Closes its input and waits for it to exit.
  void finish() {
    if (pid_ <= 0) return;
    ::close(input_);
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// The helper holds the vault, so this process is refused until the helper has exited.
TEST_F(VaultTest, SecondProcessIsRefusedUntilTheFirstEnds) {
  Holder holder(profile());
  ASSERT_EQ(holder.answer(), "open");
  const auto refused = Vault::open(profile(), account, keychain_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), "realm_already_open");
  holder.finish();
  EXPECT_TRUE(Vault::open(profile(), account, keychain_).ok());
}

// The reverse direction: the helper is refused while this process holds the vault, and admitted
// once it has closed the vault.
TEST_F(VaultTest, OtherProcessIsRefusedWhileThisOneHolds) {
  {
    auto vault = open_vault();
    Holder refused(profile());
    EXPECT_EQ(refused.answer(), "realm_already_open");
  }
  Holder admitted(profile());
  EXPECT_EQ(admitted.answer(), "open");
}

// --- Restore marker -------------------------------------------------------------

TEST_F(VaultTest, MarkerFollowsAllowAndPrevent) {
  auto vault = open_vault();
  ASSERT_TRUE(vault.allow_restore().ok());
  EXPECT_EQ(contents(marker()), "1");
  EXPECT_EQ(mode_of(marker()) & 07777, 0600u);
  EXPECT_TRUE(vault.restore_allowed());

  // Preventing a restore leaves an empty marker file rather than deleting it.
  ASSERT_TRUE(vault.prevent_restore().ok());
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(contents(marker()), "");
  EXPECT_FALSE(vault.restore_allowed());

  ASSERT_TRUE(vault.allow_restore().ok());
  EXPECT_TRUE(vault.restore_allowed());
}

// Allowing truncates longer content, so "1111\n" becomes exactly "1".
TEST_F(VaultTest, AllowRewritesLongerContentToExactlyOneByte) {
  auto vault = open_vault();
  write_file(marker(), "1111\n", 0600);
  ASSERT_TRUE(vault.allow_restore().ok());
  EXPECT_EQ(contents(marker()), "1");
  EXPECT_TRUE(vault.restore_allowed());
}

// A NUL byte, a trailing newline or a second digit all count as not allowed.
TEST_F(VaultTest, OnlyExactlyOneMeansAllowed) {
  auto vault = open_vault();
  const struct {
    const char* name;
    std::string content;
    bool allowed;
  } cases[] = {
      {"one", "1", true},   {"one_and_newline", "1\n", false},    {"two_ones", "11", false}, {"zero", "0", false},
      {"empty", "", false}, {"nul", std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    write_file(marker(), c.content, 0600);
    EXPECT_EQ(vault.restore_allowed(), c.allowed) << c.name;
  }
}

// Each unsafe marker is reported as not allowed, and both allow and prevent refuse to write
// through it.
TEST_F(VaultTest, UnsafeMarkersAreNeitherTrustedNorWritten) {
  auto vault = open_vault();
  const fs::path target = temp_.path() / "target";
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"symlink_to_private_file",
       [&] {
         write_file(target, "1", 0600);
         fs::create_symlink(target, marker());
       }},
      {"dangling_symlink", [&] { fs::create_symlink(target, marker()); }},
      {"group_readable", [&] { write_file(marker(), "1", 0644); }},
      {"directory", [&] { ASSERT_EQ(::mkdir(marker().c_str(), 0700), 0); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(marker().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(marker(), ignored);
    fs::remove(target, ignored);
    c.plant();
    EXPECT_FALSE(vault.restore_allowed()) << c.name;
    const auto allowed = vault.allow_restore();
    ASSERT_FALSE(allowed.ok()) << c.name;
    EXPECT_EQ(allowed.error().code(), "secure_storage_unavailable") << c.name;
    const auto prevented = vault.prevent_restore();
    ASSERT_FALSE(prevented.ok()) << c.name;
    EXPECT_EQ(prevented.error().code(), "secure_storage_unavailable") << c.name;
    // Neither a symlink's target nor a group-readable marker may be changed by the refused writes.
    if (fs::exists(target)) {
      EXPECT_EQ(contents(target), "1") << c.name << ": target changed";
    }
    if (fs::is_regular_file(fs::symlink_status(marker()))) {
      EXPECT_EQ(contents(marker()), "1") << c.name << ": marker changed";
    }
  }
}

// --- Keychain item -----------------------------------------------------------------

TEST_F(VaultTest, SaveAddsThenReplacesTheItem) {
  auto vault = open_vault();
  ASSERT_TRUE(vault.save("first").ok());
  ASSERT_TRUE(vault.save("second").ok());
  // A second save replaces the first item under the same account.
  EXPECT_EQ(keychain_->item(account), "second");
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, "second");
}

TEST_F(VaultTest, ItemSizeLimitIsInclusive) {
  auto vault = open_vault();
  // Exactly 32,768 bytes saves, while 32,769 fails before anything reaches the keychain, which
  // still holds the 32,768-byte item.
  EXPECT_TRUE(vault.save(std::string(32'768, 'x')).ok());
  const auto oversize = vault.save(std::string(32'769, 'y'));
  ASSERT_FALSE(oversize.ok());
  EXPECT_EQ(oversize.error().code(), "secure_storage_unavailable");
  EXPECT_EQ(keychain_->item(account)->size(), 32'768u) << "oversize content reached the keychain";

  EXPECT_TRUE(vault.load().ok());
  // Bypasses the vault to plant an oversize item, which `load` then refuses.
  keychain_->put(account, std::string(32'769, 'z'));
  EXPECT_FALSE(vault.load().ok());

  // A vault with no keychain handed in has nowhere to keep a session.
  const auto without = Vault::open(temp_.path() / "other", account, nullptr);
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().code(), "secure_storage_unavailable");
}

TEST_F(VaultTest, KeychainFailuresAreSecureStorageUnavailable) {
  auto vault = open_vault();
  // At vault level a missing item is a failure, not an empty success.
  const auto missing = vault.load();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), "secure_storage_unavailable");

  keychain_->save_fault = FakeKeychain::Fault::fail;
  keychain_->read_fault = FakeKeychain::Fault::fail;
  const auto saved = vault.save("data");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), "secure_storage_unavailable");
  EXPECT_FALSE(vault.load().ok());
}

// Clearing with no item, or while removal fails, reports nothing; a failed removal leaves the item
// in place.
TEST_F(VaultTest, ClearIgnoresMissingItemsAndFailures) {
  auto vault = open_vault();
  vault.clear();
  ASSERT_TRUE(vault.save("data").ok());
  keychain_->remove_fault = FakeKeychain::Fault::fail;
  vault.clear();
  EXPECT_EQ(keychain_->item(account), "data");
  keychain_->remove_fault = FakeKeychain::Fault::none;
  vault.clear();
  EXPECT_EQ(keychain_->item(account), std::nullopt);
}

// Four threads each make 100 saves and 100 loads, so 4 × 100 × 2 = 800 calls; at most one call may
// be inside the keychain at any moment.
TEST_F(VaultTest, KeychainCallsNeverOverlap) {
  auto vault = open_vault();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&vault] {
      for (int i = 0; i < 100; ++i) {
        (void)vault.save("data");
        (void)vault.load();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(keychain_->calls.load(), 800);
  EXPECT_EQ(keychain_->most_at_once.load(), 1);
}

}  // namespace
}  // namespace tamzo::session::vault
