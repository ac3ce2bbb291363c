#include "OBSync/Context/ManifestAPIBatchSource.h"

namespace ob {

ManifestChangeRecord manifestChangeRecord(const sync::ManifestRecordDTO& r) {
  return {r.fileId, r.parentId, r.metadataEncrypted, r.dekEncrypted, r.vaultPublicKeyVersion, r.encapCipherTextByVault,
          r.encapDekByVault, r.userSigning};
}

ManifestChangeBatch ManifestAPIBatchSource::manifestsByVersionChange(
    const ManifestByVersionChangeQuery& query, const std::optional<network::RequestOptions>& options) {
  sync::ManifestByVersionChangeRequestDTO request;
  request.filter = {query.vaultId, query.lastUpdatedTimeGT, query.reason};
  request.signature = query.signature;
  request.limit = query.limit;
  request.offset = query.offset;
  auto response = client_.manifestsByVersionChange(request, std::nullopt, options);
  ManifestChangeBatch batch;
  if (response.data) {
    std::vector<ManifestChangeRecord> items;
    items.reserve(response.data->items.size());
    for (const auto& r : response.data->items) items.push_back(manifestChangeRecord(r));
    batch.items = std::move(items);
  } else if (response.error && response.error->responseData) {
    batch.errorResponseData = response.error->responseData;
  }
  return batch;
}

}  // namespace ob
