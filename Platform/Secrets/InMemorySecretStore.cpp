#include "Platform/Secrets/InMemorySecretStore.h"

#include <algorithm>

namespace ob::platform {

bool InMemorySecretStore::matches(const Entry& e, const SecretQuery& q) {
  if (e.service != q.service) return false;
  if (q.account && e.account != *q.account) return false;
  if (q.accessGroup && e.accessGroup != q.accessGroup) return false;
  return true;
}

void InMemorySecretStore::checkWrite() const {
  if (writeFailure_ != 0) throw SecretStoreError(writeFailure_, "injected write failure");
}

void InMemorySecretStore::add(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) {
  if (!key.account) throw SecretStoreError(SecretStatus::param, "an item needs an account");
  std::lock_guard g(lock_);
  checkWrite();
  for (const auto& e : entries_)
    if (matches(e, key)) throw SecretStoreError(SecretStatus::duplicateItem, "item exists");
  entries_.push_back({key.service, *key.account, key.accessGroup,
                      SecretItem{toSecureBytes(data), attributes, key.accessGroup}});
}

void InMemorySecretStore::replace(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) {
  if (!key.account) throw SecretStoreError(SecretStatus::param, "an item needs an account");
  std::lock_guard g(lock_);
  checkWrite();
  bool found = false;
  for (auto& e : entries_) {
    if (!matches(e, key)) continue;
    e.item.data = toSecureBytes(data);
    e.item.attributes = attributes;
    found = true;
  }
  if (!found)
    entries_.push_back({key.service, *key.account, key.accessGroup,
                        SecretItem{toSecureBytes(data), attributes, key.accessGroup}});
}

bool InMemorySecretStore::update(const SecretQuery& key, std::optional<ByteView> data,
                                 std::optional<SecretAttributes> attributes) {
  std::lock_guard g(lock_);
  checkWrite();
  bool found = false;
  for (auto& e : entries_) {
    if (!matches(e, key)) continue;
    if (data) e.item.data = toSecureBytes(*data);
    if (attributes) e.item.attributes = *attributes;
    found = true;
  }
  return found;
}

std::optional<SecretItem> InMemorySecretStore::read(const SecretQuery& query) {
  std::lock_guard g(lock_);
  if (readFailure_ != 0) throw SecretStoreError(readFailure_, "injected read failure");
  const Entry* first = nullptr;
  for (const auto& e : entries_) {
    if (!matches(e, query)) continue;
    if (!first) {
      first = &e;
    } else if (query.account && e.item.data != first->item.data) {
      throw SecretStoreError(SecretStatus::duplicateItem, "several items with different values for one account");
    }
  }
  if (!first) return std::nullopt;
  return first->item;
}

std::size_t InMemorySecretStore::remove(const SecretQuery& query) {
  std::lock_guard g(lock_);
  if (removeFailure_ != 0) throw SecretStoreError(removeFailure_, "injected remove failure");
  const auto before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return matches(e, query); });
  return before - entries_.size();
}

bool InMemorySecretStore::isAvailable() { return true; }

void InMemorySecretStore::failWrites(std::int32_t status) { std::lock_guard g(lock_); writeFailure_ = status; }
void InMemorySecretStore::failReads(std::int32_t status) { std::lock_guard g(lock_); readFailure_ = status; }
void InMemorySecretStore::failRemovals(std::int32_t status) { std::lock_guard g(lock_); removeFailure_ = status; }
std::size_t InMemorySecretStore::count() const { std::lock_guard g(lock_); return entries_.size(); }

}  // namespace ob::platform
