#include "platform/linux/secret_service_keychain.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tamzo::platform {
namespace {

using session::vault::secure_storage_unavailable;

const SecretSchema& item_schema() {
  static const SecretSchema schema = {
      secret_schema_name.data(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};

// Cancels the calls of one keychain operation once its time is up. libsecret's
// blocking calls all honour the cancellable, so the operation then returns at
// once instead of waiting for the bus or a prompt.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return finished_; })) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    cv_.notify_one();
    timer_.join();
    g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const noexcept { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread timer_;
};

// The attributes that name the item of one account.
class ItemAttributes {
 public:
  explicit ItemAttributes(std::string_view account)
      : service_(session::vault::keychain_service),
        account_(account),
        table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_, const_cast<char*>("account"), account_.data());
  }
  ItemAttributes(const ItemAttributes&) = delete;
  ItemAttributes& operator=(const ItemAttributes&) = delete;
  ~ItemAttributes() { g_hash_table_unref(table_); }

  GHashTable* get() const noexcept { return table_; }

 private:
  std::string service_;
  std::string account_;
  GHashTable* table_;
};

// The default collection, when the service answers, has one, and it is
// unlocked. Writing to a locked collection or to a missing alias would make
// the service ask the user (to unlock, or to create a keyring), so both fail
// here before anything is written.
struct DefaultCollection {
  // The collection refers to its service only weakly: both must live together.
  GObjectPtr<SecretService> service;
  GObjectPtr<SecretCollection> collection;

  explicit operator bool() const noexcept { return collection != nullptr; }
  SecretCollection* get() const noexcept { return collection.get(); }
};

DefaultCollection unlocked_default_collection(GCancellable* cancellable) {
  GError* raw_error = nullptr;
  GObjectPtr<SecretService> service(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr,
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), cancellable,
      &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!service) return {};

  raw_error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw_error));
  error.reset(raw_error);
  if (!collection || secret_collection_get_locked(collection.get())) return {};
  return {std::move(service), std::move(collection)};
}

struct ItemListFree {
  void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};

// The items of one account, with the collection (and so the service) they
// were found in kept alive for as long as they are used.
struct FoundItems {
  DefaultCollection collection;
  std::unique_ptr<GList, ItemListFree> items;  // null when there is none
};

std::optional<FoundItems> find_items(std::string_view account, SecretSearchFlags flags, GCancellable* cancellable) {
  auto collection = unlocked_default_collection(cancellable);
  if (!collection) return std::nullopt;
  ItemAttributes attributes(account);
  GError* raw_error = nullptr;
  std::unique_ptr<GList, ItemListFree> items(secret_collection_search_sync(
      collection.get(), &item_schema(), attributes.get(), flags, cancellable, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return std::nullopt;
  return FoundItems{std::move(collection), std::move(items)};
}

}  // namespace

Result<void> SecretServiceKeychain::save(std::string_view account, std::string_view data) {
  Deadline deadline(call_limit_);
  auto collection = unlocked_default_collection(deadline.cancellable());
  if (!collection) return secure_storage_unavailable;

  ItemAttributes attributes(account);
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  const std::string label = "Тамзо session " + std::string(account);
  GError* raw_error = nullptr;
  // Replacing finds the existing item by the same attributes, so a second save
  // updates the content instead of adding a twin.
  GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &item_schema(), attributes.get(), label.c_str(),
                                                      value, SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(),
                                                      &raw_error));
  secret_value_unref(value);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!item) return secure_storage_unavailable;
  return {};
}

Result<std::optional<std::string>> SecretServiceKeychain::read(std::string_view account) {
  Deadline deadline(call_limit_);
  auto found = find_items(account, SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable());
  if (!found) return secure_storage_unavailable;
  if (!found->items) return std::optional<std::string>{};

  SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(found->items->data));
  if (!value) return secure_storage_unavailable;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string content(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(content));
}

Result<void> SecretServiceKeychain::remove(std::string_view account) {
  Deadline deadline(call_limit_);
  auto found = find_items(account, SECRET_SEARCH_ALL, deadline.cancellable());
  if (!found) return secure_storage_unavailable;
  for (GList* node = found->items.get(); node; node = node->next) {
    GError* raw_error = nullptr;
    const bool deleted =
        secret_item_delete_sync(static_cast<SecretItem*>(node->data), deadline.cancellable(), &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!deleted) return secure_storage_unavailable;
  }
  return {};
}

}  // namespace tamzo::platform
