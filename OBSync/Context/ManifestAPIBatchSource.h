#pragma once
// The sync API client as a context's change-batch source: builds the by-version-change
// request and reads its records into `ManifestChangeRecord`s. Never throws.

#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Context/VaultContextProtocol.h"

namespace ob {

ManifestChangeRecord manifestChangeRecord(const sync::ManifestRecordDTO& record);

class ManifestAPIBatchSource final : public ManifestChangeBatchSource {
 public:
  explicit ManifestAPIBatchSource(const sync::ManifestAPIProtocol& client) : client_(client) {}
  ManifestChangeBatch manifestsByVersionChange(const ManifestByVersionChangeQuery& query,
                                               const std::optional<network::RequestOptions>& options) override;

 private:
  const sync::ManifestAPIProtocol& client_;
};

}  // namespace ob
