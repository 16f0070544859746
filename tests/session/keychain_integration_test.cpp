// The Secret Service keychain against a real gnome-keyring on a private bus.
// Run through with_keyring.sh, which says which kind of bus this is; without
// it the cases skip, so they can never reach the user's own keyring.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/linux/secret_service_keychain.hpp"
#include "session/vault/vault.hpp"

namespace tamzo::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A call limit far above what a loaded machine needs for an answer, and the
// bound for calls that must not wait for it: a call that hangs until the
// limit stands out clearly from one answered at once.
constexpr std::chrono::milliseconds patient_call_limit = std::chrono::seconds{30};
constexpr std::chrono::milliseconds answered_at_once = std::chrono::seconds{10};

// Empty unless a non-empty session bus address and the mode variable are both set. Every case
// compares the mode with running or absent, so an empty mode makes all of them skip.
std::string secret_service_mode() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* mode = std::getenv("TAMZO_SECRET_SERVICE");
  if (!bus || !*bus || !mode) return {};
  return mode;
}

// A realm of its own for every case, so cases never see each other's items.
std::string fresh_account() {
  // Seeded once per process; 64 random hex digits make a clash between cases' accounts practically
  // impossible.
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string account = "origin-";
  for (int i = 0; i < 64; ++i) account.push_back(hex[random() % 16]);
  return account;
}

// How many of our items the service holds for `account`, counted with
// libsecret directly rather than through the code under test.
int items_for(const std::string& account) {
  // The search matches only items whose service and account attributes equal these values, so only
  // this case's items are counted.
  static const SecretSchema schema = {
      "ru.tamzo.desktop",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // A missing service returns -1, which fails any expected count.
  EXPECT_NE(service, nullptr);
  if (!service) return -1;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("ru.tamzo.desktop.session.v1"));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  // SECRET_SEARCH_ALL returns every match rather than only the first, so a duplicate item shows up
  // as a count of 2.
  GList* items = secret_service_search_sync(service, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  // If the search failed, `items` is null and g_list_length gives 0.
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (error) g_error_free(error);
  return count;
}

class RunningService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (secret_service_mode() != "running") GTEST_SKIP() << "needs with_keyring.sh";
  }
  SecretServiceKeychain keychain_;
  std::string account_ = fresh_account();
};

TEST_F(RunningService, SavesReadsUpdatesAndDeletesOneItem) {
  auto missing = keychain_.read(account_);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(keychain_.save(account_, R"({"v":1})").ok());
  auto first = keychain_.read(account_);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, R"({"v":1})");

  ASSERT_TRUE(keychain_.save(account_, R"({"v":2})").ok());
  auto second = keychain_.read(account_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, R"({"v":2})");
  EXPECT_EQ(items_for(account_), 1) << "an update added a second item";

  ASSERT_TRUE(keychain_.remove(account_).ok());
  auto gone = keychain_.read(account_);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_EQ(items_for(account_), 0);
  EXPECT_TRUE(keychain_.remove(account_).ok()) << "removing a missing item is no failure";
}

TEST_F(RunningService, KeepsAccountsApart) {
  const std::string other = fresh_account();
  ASSERT_TRUE(keychain_.save(account_, "mine").ok());
  ASSERT_TRUE(keychain_.save(other, "theirs").ok());
  ASSERT_TRUE(keychain_.remove(other).ok());
  auto mine = keychain_.read(account_);
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(*mine, "mine");
}

TEST_F(RunningService, LargestContentRoundTripsByteForByte) {
  std::string content = "{\"realm\":\"Тамзо\",\"pad\":\"";
  // Pads the text to exactly 32768 bytes; the 2 subtracted are the closing quote and brace
  // appended next. The Cyrillic realm makes the content multi-byte UTF-8, so a byte-for-byte match
  // also checks the encoding.
  content.append(32'768 - content.size() - 2, 'x');
  content += "\"}";
  ASSERT_EQ(content.size(), 32'768u);
  ASSERT_TRUE(keychain_.save(account_, content).ok());
  auto back = keychain_.read(account_);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, content);
}

TEST_F(RunningService, VaultStoresThroughTheSecretServiceKeychain) {
  std::string pattern = (fs::temp_directory_path() / "tamzo-keychain-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `pattern` afterwards holds the created directory's
  // path.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  {
    auto vault = session::vault::Vault::open(fs::path(pattern) / account_, account_,
                                             std::make_shared<platform::SecretServiceKeychain>());
    ASSERT_TRUE(vault.ok());
    ASSERT_TRUE(vault->save("stored").ok());
    auto loaded = vault->load();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, "stored");
    EXPECT_EQ(items_for(account_), 1);
    // After clear, the Secret Service item must be gone too, not only the vault's view of it.
    vault->clear();
    EXPECT_EQ(items_for(account_), 0);
    EXPECT_FALSE(vault->load().ok()) << "a missing item cannot be loaded";
  }
  fs::remove_all(pattern);
}

// Locks the default collection for good: run in a bus of its own.
TEST(LockedService, FailsAtOnceAndNeverAsks) {
  if (secret_service_mode() != "running") GTEST_SKIP() << "needs with_keyring.sh";
  // The long limit makes a call that waits for an unlock prompt obvious against answered_at_once.
  SecretServiceKeychain keychain(patient_call_limit);
  const std::string account = fresh_account();
  ASSERT_TRUE(keychain.save(account, "before").ok());

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  // Returns the number of objects locked; 1 means the default collection is now locked.
  ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  // Answered from the collection's state, well before the call limit.
  const auto started = Clock::now();
  const auto saved = keychain.save(account, "after");
  const auto read = keychain.read(account);
  const auto removed = keychain.remove(account);
  // All three calls together must end well before patient_call_limit, so none of them waited for
  // the locked collection.
  EXPECT_LT(Clock::now() - started, answered_at_once);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), "secure_storage_unavailable");
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE(removed.ok());
  // The item saved before the lock is still there, so the failed calls changed nothing.
  EXPECT_EQ(items_for(account), 1);
}

class AbsentService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (secret_service_mode() != "absent") GTEST_SKIP() << "needs with_keyring.sh --without-service";
  }
};

TEST_F(AbsentService, EveryCallFailsAtOnce) {
  SecretServiceKeychain keychain;
  const auto account = fresh_account();
  const auto started = Clock::now();
  const auto saved = keychain.save(account, "data");
  const auto read = keychain.read(account);
  const auto removed = keychain.remove(account);
  // All three calls together must end within the keychain's default call limit.
  EXPECT_LT(Clock::now() - started, secret_service_call_limit);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), "secure_storage_unavailable");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), "secure_storage_unavailable");
  ASSERT_FALSE(removed.ok());
}

// Drops every method call addressed to this connection: a Secret Service that
// takes its name and then never answers.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Incoming method calls are freed and dropped, so this connection never replies to them. Other
  // messages, including the reply to its own RequestName, pass through.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST_F(AbsentService, ASilentServiceIsCutOffAtTheCallLimit) {
  GError* error = nullptr;
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(silent, nullptr) << (error ? error->message : "");
  g_dbus_connection_add_filter(silent, swallow_calls, nullptr, nullptr);
  // DO_NOT_QUEUE makes RequestName fail at once rather than wait in line if another connection
  // already owns the name.
  GVariant* reply = g_dbus_connection_call_sync(silent, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // A reply of 1 is what the assertion takes as this connection now owning the name.
  ASSERT_EQ(outcome, 1u) << "could not take the Secret Service's name";

  const auto limit = std::chrono::milliseconds{300};
  // A short limit, well below the default, so the timing checks can tell which limit ended the
  // call.
  SecretServiceKeychain keychain(limit);
  const auto started = Clock::now();
  const auto saved = keychain.save(fresh_account(), "data");
  const auto elapsed = Clock::now() - started;
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), "secure_storage_unavailable");
  EXPECT_GE(elapsed, limit) << "failed before reaching the silent service";
  EXPECT_LT(elapsed, secret_service_call_limit) << "the default limit, not the given one, ended the call";

  // Closing the connection drops the name it took, so the silent service does not outlive the
  // case.
  g_dbus_connection_close_sync(silent, nullptr, nullptr);
  g_object_unref(silent);
}

}  // namespace
}  // namespace tamzo::platform
