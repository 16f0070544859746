/*
 * Tests create_private_directory against a fresh temporary root for each case. A missing directory
 * must be created with mode 0700 whatever the umask, and an existing directory that grants group
 * and others nothing is accepted as it is. Anything else (wide modes, a symbolic link, a regular
 * file) is refused and left unchanged. mode_of uses lstat, so a link reports its own mode rather
 * than its target's.
 */
#include "session/vault/private_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace tamzo::session::vault {
namespace {

namespace fs = std::filesystem;

class PrivateDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamzo-private-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(PrivateDirectory, NewDirectoryIsMadeWithMode0700EvenUnderAWideUmask) {
  // With umask 0, a mkdir given a wide mode would keep it, so this only passes if the directory is
  // made with 0700 itself.
  const mode_t old = ::umask(0);
  const auto error = create_private_directory(root_ / "data");
  ::umask(old);
  EXPECT_FALSE(error);
  EXPECT_EQ(mode_of(root_ / "data"), 0700u);
}

TEST_F(PrivateDirectory, ExistingPrivateDirectoryIsAcceptedUnchanged) {
  // 0500 is narrower than 0700 but grants group and others nothing, which the code under test
  // accepts without changing it.
  ASSERT_EQ(::mkdir((root_ / "data").c_str(), 0500), 0);
  EXPECT_FALSE(create_private_directory(root_ / "data"));
  EXPECT_EQ(mode_of(root_ / "data"), 0500u);
}

TEST_F(PrivateDirectory, RefusesWhatIsNotAPrivateDirectory) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path&);
  };
  const Case cases[] = {
      {"group and others may read",
       [](const fs::path& p) {
         ::mkdir(p.c_str(), 0755);
         ::chmod(p.c_str(), 0755);
       }},
      {"group may write",
       [](const fs::path& p) {
         ::mkdir(p.c_str(), 0770);
         ::chmod(p.c_str(), 0770);
       }},
      {"symbolic link to a private directory",
       [](const fs::path& p) {
         fs::path target = p;
         target += "-target";
         ::mkdir(target.c_str(), 0700);
         // The target itself is private, so only the link is wrong here.
         fs::create_directory_symlink(target, p);
       }},
      {"regular file", [](const fs::path& p) { ::close(::creat(p.c_str(), 0600)); }},
  };
  for (const auto& c : cases) {
    const fs::path path = root_ / c.name;
    c.plant(path);
    const auto error = create_private_directory(path);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message, "invalid private desktop data directory") << c.name;
  }
  // The refused directory was not repaired.
  EXPECT_EQ(mode_of(root_ / "group and others may read"), 0755u);
}

TEST_F(PrivateDirectory, MissingParentIsTheSystemError) {
  const auto error = create_private_directory(root_ / "missing" / "data");
  ASSERT_TRUE(error);
  // The message is the system's own text for ENOENT rather than the invalid-directory message.
  EXPECT_EQ(error->message, std::strerror(ENOENT));
}

}  // namespace
}  // namespace tamzo::session::vault
