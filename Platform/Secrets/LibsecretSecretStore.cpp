#include "Platform/Secrets/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <vector>

#include "Platform/Files/FileUtilities.h"

namespace ob::platform {

namespace {

constexpr const char* kService = "service";
constexpr const char* kAccount = "account";
constexpr const char* kGroup = "access-group";
constexpr const char* kAccessible = "accessible";
constexpr const char* kAccessControl = "access-control";
constexpr const char* kContentType = "application/octet-stream";

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() { if (error) g_error_free(error); }
  GError** out() { return &error; }
};

struct HashTableDeleter { void operator()(GHashTable* t) const { g_hash_table_unref(t); } };
using HashTable = std::unique_ptr<GHashTable, HashTableDeleter>;
struct ObjectDeleter { void operator()(gpointer o) const { g_object_unref(o); } };
template <class T> using GObjectPtr = std::unique_ptr<T, ObjectDeleter>;
struct ValueDeleter { void operator()(SecretValue* v) const { secret_value_unref(v); } };
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

HashTable newTable() { return HashTable(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)); }
void put(GHashTable* t, const char* k, const std::string& v) {
  g_hash_table_replace(t, g_strdup(k), g_strdup(v.c_str()));
}

std::int32_t statusOf(const GError* e) {
  if (!e) return SecretStatus::param;
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return SecretStatus::interactionNotAllowed;
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) return SecretStatus::itemNotFound;
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) return SecretStatus::interactionNotAllowed;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_DISCONNECTED:
        return SecretStatus::notAvailable;
      default:
        break;
    }
  }
  return SecretStatus::param;
}

[[noreturn]] void fail(std::int32_t status, const std::string& step, const GError* e) {
  throw SecretStoreError(status, "Secret Service: " + step + (e ? std::string(": ") + e->message : std::string()));
}

}  // namespace

struct LibsecretSecretStore::Impl {
  SecretSchema schema{};

  explicit Impl(const std::string& name) {
    schema.name = name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    const char* names[] = {kService, kAccount, kGroup, kAccessible, kAccessControl};
    for (int i = 0; i < 5; ++i) schema.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[5] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  // The service proxy is shared by libsecret within the process; each call takes a reference.
  // Collections are not preloaded: loading them walks every item, and fails when another
  // process (the other program) deletes an item meanwhile. Searches and the default-collection
  // lookup need no preloaded collections.
  GObjectPtr<SecretService> service() {
    GErrorHolder err;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
    if (!s) fail(SecretStatus::notAvailable, "cannot reach the Secret Service", err.error);
    return GObjectPtr<SecretService>(s);
  }

  HashTable queryTable(const SecretQuery& q) {
    auto t = newTable();
    put(t.get(), kService, q.service);
    if (q.account) put(t.get(), kAccount, *q.account);
    if (q.accessGroup) put(t.get(), kGroup, *q.accessGroup);
    return t;
  }

  HashTable itemTable(const SecretQuery& q, const SecretAttributes& a) {
    auto t = queryTable(q);
    put(t.get(), kAccessible, a.accessibility);
    if (a.accessControl) put(t.get(), kAccessControl, *a.accessControl);
    return t;
  }

  std::vector<GObjectPtr<::SecretItem>> search(SecretService* svc, const SecretQuery& q, bool loadSecrets) {
    auto attrs = queryTable(q);
    GErrorHolder err;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* found = secret_service_search_sync(svc, &schema, attrs.get(), flags, nullptr, err.out());
    if (err.error) fail(statusOf(err.error), "search failed", err.error);
    std::vector<GObjectPtr<::SecretItem>> items;
    for (GList* l = found; l; l = l->next) items.emplace_back(static_cast<::SecretItem*>(l->data));
    g_list_free(found);
    return items;
  }

  Value makeValue(ByteView data) {
    return Value(secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                  kContentType));
  }

  void create(SecretService* svc, const SecretQuery& key, ByteView data, const SecretAttributes& a) {
    GErrorHolder err;
    SecretCollection* c = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, nullptr, err.out());
    if (!c) {
      if (err.error) fail(statusOf(err.error), "no default collection", err.error);
      fail(SecretStatus::notAvailable, "the Secret Service has no default collection", nullptr);
    }
    GObjectPtr<SecretCollection> collection(c);
    auto attrs = itemTable(key, a);
    auto value = makeValue(data);
    ::SecretItem* item = secret_item_create_sync(collection.get(), &schema, attrs.get(), key.service.c_str(),
                                               value.get(), SECRET_ITEM_CREATE_NONE, nullptr, err.out());
    if (!item) fail(err.error ? statusOf(err.error) : SecretStatus::param, "cannot create item", err.error);
    g_object_unref(item);
  }

  std::optional<ob::platform::SecretItem> readOnce(SecretService* svc, const SecretQuery& query) {
    auto items = search(svc, query, true);
    std::optional<ob::platform::SecretItem> first;
    for (auto& item : items) {
      if (secret_item_get_locked(item.get()))
        throw SecretStoreError(SecretStatus::interactionNotAllowed, "Secret Service: item is locked");
      Value value(secret_item_get_secret(item.get()));
      if (!value) {
        GErrorHolder err;
        GList one{item.get(), nullptr, nullptr};
        if (!secret_item_load_secrets_sync(&one, nullptr, err.out()))
          fail(statusOf(err.error), "cannot load secret", err.error);
        value.reset(secret_item_get_secret(item.get()));
        if (!value) throw SecretStoreError(SecretStatus::itemNotFound, "Secret Service: item has no value");
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
      if (first) {
        // Several items for one account: the same value is harmless; different values mean
        // two writers raced, and picking one could hand out the wrong key.
        const bool same = first->data.size() == length && std::equal(begin, begin + length, first->data.begin());
        if (query.account && !same)
          throw SecretStoreError(SecretStatus::duplicateItem,
                                 "Secret Service: several items with different values for one account");
        continue;
      }
      ob::platform::SecretItem out;
      out.data.assign(begin, begin + length);
      HashTable attrs(secret_item_get_attributes(item.get()));
      if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kAccessible)))
        out.attributes.accessibility = v;
      if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kAccessControl)))
        out.attributes.accessControl = v;
      if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kGroup))) out.accessGroup = v;
      first = std::move(out);
    }
    return first;
  }

  // Changes value then attributes of one item; the value is replaced atomically by the service.
  void change(::SecretItem* item, std::optional<ByteView> data, const std::optional<SecretAttributes>& a) {
    GErrorHolder err;
    if (data) {
      auto value = makeValue(*data);
      if (!secret_item_set_secret_sync(item, value.get(), nullptr, err.out()))
        fail(statusOf(err.error), "cannot store the new value", err.error);
    }
    if (a) {
      HashTable current(secret_item_get_attributes(item));
      auto t = newTable();
      for (const char* k : {kService, kAccount, kGroup}) {
        auto* v = static_cast<const char*>(g_hash_table_lookup(current.get(), k));
        if (v) put(t.get(), k, v);
      }
      put(t.get(), kAccessible, a->accessibility);
      if (a->accessControl) put(t.get(), kAccessControl, *a->accessControl);
      if (!secret_item_set_attributes_sync(item, &schema, t.get(), nullptr, err.out()))
        fail(statusOf(err.error), "cannot change attributes", err.error);
    }
  }
};

// Holds the cross-process lock of check-and-create; nothing without a lock file.
class LibsecretSecretStore::CreateLock {
 public:
  CreateLock(const std::optional<std::filesystem::path>& file, std::chrono::milliseconds timeout) {
    if (!file) return;
    try {
      lock_.emplace(*file, timeout);
    } catch (const PlatformFileError& e) {
      throw SecretStoreError(SecretStatus::notAvailable, std::string("Secret Service: ") + e.what());
    }
  }

 private:
  std::optional<FileLock> lock_;
};

LibsecretSecretStore::LibsecretSecretStore(std::string schemaName, std::optional<std::filesystem::path> lockFile,
                                           std::chrono::milliseconds lockTimeout)
    : schemaName_(std::move(schemaName)),
      lockFile_(std::move(lockFile)),
      lockTimeout_(lockTimeout),
      impl_(std::make_unique<Impl>(schemaName_)) {}
LibsecretSecretStore::~LibsecretSecretStore() = default;

void LibsecretSecretStore::setBeforeCreateHookForTesting(std::function<void()> hook) {
  std::lock_guard g(lock_);
  beforeCreate_ = std::move(hook);
}

void LibsecretSecretStore::add(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) {
  if (!key.account) throw SecretStoreError(SecretStatus::param, "an item needs an account");
  std::lock_guard g(lock_);
  auto svc = impl_->service();
  CreateLock created(lockFile_, lockTimeout_);
  if (!impl_->search(svc.get(), key, false).empty())
    throw SecretStoreError(SecretStatus::duplicateItem, "Secret Service: item exists");
  if (beforeCreate_) beforeCreate_();
  impl_->create(svc.get(), key, data, attributes);
}

void LibsecretSecretStore::replace(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) {
  if (!key.account) throw SecretStoreError(SecretStatus::param, "an item needs an account");
  std::lock_guard g(lock_);
  auto svc = impl_->service();
  CreateLock created(lockFile_, lockTimeout_);
  auto items = impl_->search(svc.get(), key, false);
  if (items.empty()) {
    if (beforeCreate_) beforeCreate_();
    impl_->create(svc.get(), key, data, attributes);
    return;
  }
  for (auto& item : items) impl_->change(item.get(), data, attributes);
}

bool LibsecretSecretStore::update(const SecretQuery& key, std::optional<ByteView> data,
                                  std::optional<SecretAttributes> attributes) {
  std::lock_guard g(lock_);
  auto svc = impl_->service();
  auto items = impl_->search(svc.get(), key, false);
  for (auto& item : items) impl_->change(item.get(), data, attributes);
  return !items.empty();
}

std::optional<ob::platform::SecretItem> LibsecretSecretStore::read(const SecretQuery& query) {
  std::lock_guard g(lock_);
  auto svc = impl_->service();
  // An item the other program deletes or replaces between our search and the load of its
  // value answers "no such object": look again, a few times, before reporting a failure.
  for (int attempt = 0;; ++attempt) {
    try {
      return impl_->readOnce(svc.get(), query);
    } catch (const SecretStoreError& e) {
      if (e.status() != SecretStatus::itemNotFound || attempt == 2) throw;
    }
  }
}

std::size_t LibsecretSecretStore::remove(const SecretQuery& query) {
  std::lock_guard g(lock_);
  auto svc = impl_->service();
  auto items = impl_->search(svc.get(), query, false);
  std::size_t removed = 0;
  for (auto& item : items) {
    GErrorHolder err;
    if (!secret_item_delete_sync(item.get(), nullptr, err.out())) {
      if (statusOf(err.error) == SecretStatus::itemNotFound) continue;  // gone meanwhile
      fail(statusOf(err.error), "cannot delete item", err.error);
    }
    ++removed;
  }
  return removed;
}

bool LibsecretSecretStore::isAvailable() {
  std::lock_guard g(lock_);
  try {
    impl_->service();
    return true;
  } catch (const SecretStoreError&) {
    return false;
  }
}

}  // namespace ob::platform
