#pragma once
// The base of scripted manifest clients: every call a test does not expect throws, so a
// double answers only the calls its test makes and a stray call fails loudly.

#include <stdexcept>

#include "OBSync/API/ManifestAPIClient.h"

namespace ob::testing {

class UnusedManifestClient : public sync::ManifestAPIProtocol {
 public:
  sync::VaultType vaultType() const override { return sync::VaultType::myVault; }
  network::OBNetworkResponse<sync::ManifestDraftCreateResponseDTO> createDraft(
      const sync::ManifestDraftCreateRequestDTO&, sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::ManifestSubmitResponseDTO> submitManifest(const sync::ManifestSubmitRequestDTO&,
                                                                             sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::VoidResponse> abortFile(const sync::AbortRequest&,
                                                           sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::UploadGenerateURLResponseDTO> generateUploadURL(
      const sync::UploadGenerateURLRequestDTO&, sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::VoidResponse> uploadFileToS3(const sync::PresignedUploadTarget&, ByteView,
                                                                std::optional<std::string>) const override {
    unused();
  }
  network::OBNetworkResponse<sync::ManifestQueryResponseDTO> manifestsByParent(
      const sync::ManifestByParentRequestDTO&, sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::ManifestQueryResponseDTO> manifestsByVersionChange(
      const sync::ManifestByVersionChangeRequestDTO&, std::optional<std::string>,
      sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::ManifestQueryResponseDTO> manifestById(const sync::ManifestByIdRequestDTO&,
                                                                          sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::ChunkByManifestResponseDTO> chunksByManifest(
      const sync::ChunkByManifestRequestDTO&, sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::ContentHashesResponseDTO> contentHashesByManifest(
      const sync::ContentHashesRequestDTO&, sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<sync::SyncStatusByVaultResponseDTO> listSyncStatusByVault(
      const sync::SyncStatusByVaultRequestDTO&, sync::OptionalRequestOptions) const override {
    unused();
  }
  network::OBNetworkResponse<Bytes> downloadFromPresignedURL(const std::string&,
                                                             std::optional<std::uint64_t>) const override {
    unused();
  }

 private:
  [[noreturn]] static void unused() { throw std::logic_error("unused"); }
};

}  // namespace ob::testing
