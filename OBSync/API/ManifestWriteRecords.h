#pragma once
// Wire records of writing a manifest version: draft, upload address, submission and abort.
// Requests encode their keys in table order and decode strictly; the three answers decode
// tolerantly, each trying the server's shapes in a fixed order (see the decoders).
// Decoding throws `RecordDecodingError`.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "OBStorage/Manifest/ManifestTypes.h"
#include "OBSync/API/ChunkRecords.h"
#include "OBSync/API/PresignedTransfer.h"

namespace ob::sync {

struct ManifestDraftCreateRequestDTO {
  std::string parentId;
  std::string vaultId;
  std::string fileId;
  std::optional<std::string> manifestId;
  std::optional<std::string> status;
  std::optional<std::string> versionId;
  std::string encryptAlgorithm;
  std::string metadataEncrypted;
  std::string vaultPublicKey;
  std::string vaultPublicKeyVersion;  // travels as "vault_key_version"
  std::string encapAlgorithm;
  std::string encapDekByVault;
  std::string encapCipherTextByVault;
  std::optional<std::string> dekEncrypted;
  std::string prevVersionId;
  network::VaultSignature signature;  // travels as "signing"
  std::string reason;
  std::optional<network::UserSigningObject> userSigning;
  std::optional<std::string> receiverKeyVersion;

  ojson toJSON() const;
  static ManifestDraftCreateRequestDTO fromJSON(const ojson& j);
  bool operator==(const ManifestDraftCreateRequestDTO&) const = default;
};

/// The message of the one decoding error the draft answer defines itself.
inline constexpr const char* kUnsupportedDraftShape = "Unsupported draft create response shape";

struct ManifestDraftCreateResponseDTO {
  std::string manifestId;
  std::optional<std::string> versionId;
  std::optional<std::string> status;
  std::optional<std::string> fileId;
  std::optional<std::string> vaultId;

  ojson toJSON() const;
  /// Flat object with a text "manifest_id" first; else the first element of a "data" array.
  static ManifestDraftCreateResponseDTO fromJSON(const ojson& j);
  static ManifestDraftCreateResponseDTO decode(std::string_view body);
  bool operator==(const ManifestDraftCreateResponseDTO&) const = default;
};

struct UploadGenerateURLRequestDTO {
  std::string vaultId;
  std::string manifestId;
  std::int64_t contentLength = 0;
  std::optional<std::string> contentHash;
  network::VaultSignature signature;  // travels as "signing"
  std::string reason;
  std::optional<std::string> receiverKeyVersion;

  ojson toJSON() const;
  static UploadGenerateURLRequestDTO fromJSON(const ojson& j);
  bool operator==(const UploadGenerateURLRequestDTO&) const = default;
};

struct UploadGenerateURLResponseDTO {
  std::string url;
  std::optional<std::string> method;
  /// Maps keep the server's key order (form fields are written in it).
  std::optional<FormFields> headers;
  std::optional<std::string> expiresAt;
  std::optional<FormFields> fields;
  std::optional<std::string> uploadId;

  ojson toJSON() const;
  /// Flat object with a text "url" first; else the presigned form in the first element of a
  /// "data" array ("link", "values", optional "upload_id"), read as a POST.
  static UploadGenerateURLResponseDTO fromJSON(const ojson& j);
  static UploadGenerateURLResponseDTO decode(std::string_view body);
  PresignedUploadTarget target() const { return {url, method, fields}; }
  bool operator==(const UploadGenerateURLResponseDTO&) const = default;
};

struct ManifestSubmitRequestDTO {
  std::string vaultId;
  std::string manifestId;
  std::string versionId;
  std::string status;
  network::VaultSignature signature;  // travels as "signing"
  std::string reason;
  std::optional<network::UserSigningObject> userSigning;
  std::optional<std::string> receiverKeyVersion;
  std::optional<std::string> fileId;

  ojson toJSON() const;
  static ManifestSubmitRequestDTO fromJSON(const ojson& j);
  bool operator==(const ManifestSubmitRequestDTO&) const = default;
};

struct ManifestSubmitResponseDTO {
  std::optional<std::string> manifestId;
  std::optional<std::string> versionId;
  std::optional<std::string> status;

  ojson toJSON() const;
  /// Never fails: the first element of a "data" array wins over the top level; anything that
  /// is not an object gives a record with every field absent.
  static ManifestSubmitResponseDTO fromJSON(const ojson& j);
  static ManifestSubmitResponseDTO decode(std::string_view body);
  bool operator==(const ManifestSubmitResponseDTO&) const = default;
};

struct AbortRequest {
  std::string vaultId;
  std::string manifestId;
  std::string fileId;
  network::VaultSignature signature;  // travels as "signing"
  std::string reason;
  std::optional<std::string> receiverKeyVersion;

  /// Arguments take the reason before the signature.
  static AbortRequest make(std::string vaultId, std::string manifestId, std::string fileId, std::string reason,
                           network::VaultSignature signature, std::optional<std::string> receiverKeyVersion = {}) {
    return {std::move(vaultId), std::move(manifestId), std::move(fileId), std::move(signature), std::move(reason),
            std::move(receiverKeyVersion)};
  }
  ojson toJSON() const;
  static AbortRequest fromJSON(const ojson& j);
  bool operator==(const AbortRequest&) const = default;
};

/// A version text the manifest mapping cannot use. Nothing raises it yet.
class ManifestMappingError : public std::runtime_error {
 public:
  explicit ManifestMappingError(std::string versionId)
      : std::runtime_error("invalid version id: " + versionId), versionId_(std::move(versionId)) {}
  const std::string& versionId() const { return versionId_; }

 private:
  std::string versionId_;
};

/// The server's status text as a local file status: "pending", "active" or "deleted" in any
/// letter case; anything else (or nothing) gives nothing.
std::optional<FileStatus> fileStatusFromAPI(const std::optional<std::string>& text);

}  // namespace ob::sync
