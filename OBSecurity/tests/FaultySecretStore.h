#pragma once
// A secret store that forwards to another one and lets a test step in before each call: a hook
// may throw `SecretStoreError` (a failed or cancelled call) or change the inner store (another
// program acting in between).
#include <functional>
#include <memory>

#include "Platform/Secrets/SecretStore.h"

namespace ob::security::test {

class FaultySecretStore final : public platform::SecretStore {
 public:
  using Hook = std::function<void(const platform::SecretQuery&)>;
  explicit FaultySecretStore(std::shared_ptr<platform::SecretStore> inner) : inner_(std::move(inner)) {}

  Hook beforeAdd, beforeReplace, beforeUpdate, beforeRead, beforeRemove;

  /// A hook that throws `status` for queries of `service` (every service when empty).
  static Hook failing(std::int32_t status, std::string service = {}) {
    return [status, service](const platform::SecretQuery& q) {
      if (service.empty() || q.service == service) throw platform::SecretStoreError(status, "injected failure");
    };
  }

  void add(const platform::SecretQuery& k, ByteView d, const platform::SecretAttributes& a) override {
    if (beforeAdd) beforeAdd(k);
    inner_->add(k, d, a);
  }
  void replace(const platform::SecretQuery& k, ByteView d, const platform::SecretAttributes& a) override {
    if (beforeReplace) beforeReplace(k);
    inner_->replace(k, d, a);
  }
  bool update(const platform::SecretQuery& k, std::optional<ByteView> d,
              std::optional<platform::SecretAttributes> a) override {
    if (beforeUpdate) beforeUpdate(k);
    return inner_->update(k, d, std::move(a));
  }
  std::optional<platform::SecretItem> read(const platform::SecretQuery& q) override {
    if (beforeRead) beforeRead(q);
    return inner_->read(q);
  }
  std::size_t remove(const platform::SecretQuery& q) override {
    if (beforeRemove) beforeRemove(q);
    return inner_->remove(q);
  }
  bool isAvailable() override { return inner_->isAvailable(); }

 private:
  std::shared_ptr<platform::SecretStore> inner_;
};

}  // namespace ob::security::test
