// The keychain lock is process-wide and its poisoning permanent, so these
// cases live in an executable of their own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_keychain.hpp"
#include "session/vault/vault.hpp"

namespace tamzo::session::vault {
namespace {

namespace fs = std::filesystem;
using testing::FakeKeychain;

TEST(KeychainLock, AThrowingCallPoisonsEveryLaterCall) {
  std::string pattern = (fs::temp_directory_path() / "tamzo-poison-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;

  auto throwing = std::make_shared<FakeKeychain>();
  auto healthy = std::make_shared<FakeKeychain>();
  {
    auto first = Vault::open(folder / "origin-a", "origin-a", throwing);
    auto second = Vault::open(folder / "origin-b", "origin-b", healthy);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());

    ASSERT_TRUE(second->save("before").ok());
    EXPECT_EQ(healthy->calls.load(), 1);

    throwing->read_fault = FakeKeychain::Fault::throw_exception;
    const auto thrown = first->load();
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().code(), "secure_storage_unavailable");

    // Another vault, another backend: the lock is shared and stays poisoned.
    const auto saved = second->save("after");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code(), "secure_storage_unavailable");
    EXPECT_FALSE(second->load().ok());
    second->clear();
    EXPECT_EQ(healthy->calls.load(), 1) << "a keychain function ran after poisoning";
    EXPECT_EQ(healthy->item("origin-b"), "before");

    // The marker does not go through the keychain and keeps working.
    EXPECT_TRUE(second->allow_restore().ok());
    EXPECT_TRUE(second->restore_allowed());
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tamzo::session::vault
