#pragma once
// A secret store held in process memory, for unit tests of callers only. It keeps the
// semantics of the real store (naming, "not found" rules, in-place replace) and lets a test
// make the next operations fail with a chosen status.

#include <mutex>
#include <vector>

#include "Platform/Secrets/SecretStore.h"

namespace ob::platform {

class InMemorySecretStore final : public SecretStore {
 public:
  void add(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) override;
  void replace(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) override;
  bool update(const SecretQuery& key, std::optional<ByteView> data,
              std::optional<SecretAttributes> attributes) override;
  std::optional<SecretItem> read(const SecretQuery& query) override;
  std::size_t remove(const SecretQuery& query) override;
  bool isAvailable() override;

  /// Writes (add, replace, update) fail with `status` until cleared with 0.
  void failWrites(std::int32_t status);
  /// Reads fail with `status` until cleared with 0.
  void failReads(std::int32_t status);
  /// Removals fail with `status` until cleared with 0.
  void failRemovals(std::int32_t status);
  std::size_t count() const;

 private:
  struct Entry {
    std::string service, account;
    std::optional<std::string> accessGroup;
    SecretItem item;
  };
  static bool matches(const Entry& e, const SecretQuery& q);
  void checkWrite() const;

  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::int32_t writeFailure_ = 0, readFailure_ = 0, removeFailure_ = 0;
};

}  // namespace ob::platform
