#pragma once
// A vault context for the pull side's tests: a fixed request signature (counted, and
// switchable off), and change pages read through the real batch fetch.

#include <atomic>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBSync/Context/ChangeBatchFetch.h"
#include "OBSync/Context/VaultContextProtocol.h"

namespace ob::testing {

inline constexpr const char* kPullSignatureSecret = "c2lnbmF0dXJlLXNlY3JldC1ieXRlcw==";

class PullTestContext final : public VaultContextProtocol {
 public:
  PullTestContext(sync::VaultType type, Clock& clock) : type_(type), clock_(clock), cache_(clock) {}

  std::atomic<int> signaturesMade{0};
  std::atomic<bool> signatureAvailable{true};

  sync::VaultType vaultType() const override { return type_; }
  const std::string& vaultId() const override { return id_; }
  const std::string& userId() const override { return user_; }
  const std::string& vaultName() const override { return id_; }
  const std::string& slotName() const override { return id_; }
  std::optional<network::VaultSignature> generateSignature(std::stop_token) override {
    const int n = ++signaturesMade;
    if (!signatureAvailable) return std::nullopt;
    return network::VaultSignature{id_, R"({"vault_id":"vault-1","time":"2026-01-01T00:00:00Z"})",
                                   std::string(kPullSignatureSecret) + std::to_string(n), "3", {}};
  }
  std::optional<DecryptedMetadata> decryptMetadata(const std::string&, const ManifestChangeRecord&,
                                                   SQLCipherRepositoryProtocol*, SQLCipherRepositoryProtocol*,
                                                   std::stop_token) override {
    return std::nullopt;
  }
  std::optional<std::string> encryptMetadata(const FileMetadata&, const FileManifest&, std::stop_token) override {
    return std::nullopt;
  }
  bool handleOutOfQuotaError(const std::optional<Bytes>&) override { return false; }
  void clearOutOfQuotaStatus() override {}
  std::optional<std::string> receiverKeyVersion() const override { return std::nullopt; }
  std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(Timestamp lastSyncTime, std::int64_t limit,
                                                            ManifestChangeBatchSource& client,
                                                            const std::optional<network::RequestOptions>& options,
                                                            std::stop_token stop) override {
    return ChangeBatchFetch::run("[PullTestContext]", id_, lastSyncTime, limit, client, options, stop, clock_, cache_,
                                 [&] {
                                   if (auto s = generateSignature(stop)) cache_.store(*s);
                                 });
  }

 private:
  sync::VaultType type_;
  Clock& clock_;
  SignatureCache cache_;
  std::string id_ = "vault-1";
  std::string user_ = "user-1";
};

}  // namespace ob::testing
