#pragma once
// Chunk bytes to and from presigned storage addresses, on a libcurl handle of its own: no
// bearer token, no context headers, no cookies, no .netrc and nothing shared with the
// authenticated pipeline. An address is used only when it passes `PresignedAddressPolicy`
// (https to an allowed host; http only between loopback addresses), redirects are never
// followed, and a download stops at a byte cap.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBNetwork/Response/OBNetworkResponse.h"

namespace ob::sync {

/// An answer whose body the caller does not read.
struct VoidResponse {
  bool operator==(const VoidResponse&) const = default;
};

/// The form fields of a presigned POST, in the order they are written.
using FormFields = std::vector<std::pair<std::string, std::string>>;

/// The part of an upload-address answer the upload reads.
struct PresignedUploadTarget {
  std::string url;
  std::optional<std::string> method;
  std::optional<FormFields> fields;
};

/// Which presigned addresses may be fetched. The service address is the configured sync
/// server; storage hosts it hands out must be listed in `storageHosts` (or be that host).
struct PresignedAddressPolicy {
  std::string serviceURL;
  std::vector<std::string> storageHosts;
  /// Why an address is refused, or nothing when it may be used.
  std::optional<std::string> refusal(const std::string& url) const;
  /// True for http addresses (allowed only between loopback hosts).
  static bool isLoopbackHost(const std::string& host);
};

struct PresignedTransferOptions {
  std::chrono::milliseconds uploadTimeout{60'000};
  std::chrono::milliseconds downloadTimeout{300'000};
  /// Largest download accepted: a 50 MiB chunk plus its encryption overhead.
  std::uint64_t maxDownloadBytes = 50ull * 1024 * 1024 + 64 * 1024;
};

struct BackgroundDownloadResult {
  std::optional<std::string> tempFileURL;
  std::int64_t statusCode = 0;
  std::optional<network::OBNetworkError> error;
  bool isSuccess() const { return statusCode >= 200 && statusCode <= 299 && !error && tempFileURL.has_value(); }
};

struct BackgroundUploadResult {
  std::int64_t statusCode = 0;
  std::map<std::string, std::string> headers;
  std::optional<network::OBNetworkError> error;
  bool isSuccess() const { return !error && statusCode >= 200 && statusCode <= 299; }
};

class PresignedTransfer {
 public:
  using UUIDSource = std::function<std::string()>;

  explicit PresignedTransfer(PresignedAddressPolicy policy, PresignedTransferOptions options = {},
                             UUIDSource uuid = {});

  network::OBNetworkResponse<VoidResponse> uploadFileToS3(const PresignedUploadTarget& upload, ByteView data,
                                                         std::optional<std::string> contentType = std::nullopt) const;

  network::OBNetworkResponse<VoidResponse> uploadToPresignedPOST(const std::string& url, const FormFields& fields,
                                                                ByteView data, const std::string& fileField,
                                                                const std::string& fileName,
                                                                const std::string& contentType) const;

  /// `expectedSize`, when known, tightens the byte cap to exactly that many bytes.
  network::OBNetworkResponse<Bytes> downloadFromPresignedURL(const std::string& url,
                                                            std::optional<std::uint64_t> expectedSize = {}) const;

  /// Streams the body into `destination` (created exclusively, mode 0600, never through a
  /// link), handing each piece to `onData` as it arrives; answers the byte count. Only status
  /// 200 counts as a success: any other status, an address the policy refuses, a body over the
  /// cap and a transfer error come back as the response's error, with the file removed.
  network::OBNetworkResponse<std::uint64_t> downloadToFile(const std::string& url,
                                                          const std::filesystem::path& destination,
                                                          const std::function<void(ByteView)>& onData = {},
                                                          std::optional<std::uint64_t> expectedSize = {}) const;

  /// The multipart body around the data: what precedes it and what follows it.
  static std::pair<std::string, std::string> multipartFrame(const std::string& boundary, const FormFields& fields,
                                                           const std::string& fileField, const std::string& fileName,
                                                           const std::string& contentType);
  /// Lower-case hexadecimal MD5 of the bytes.
  static std::string md5Hex(ByteView data);
  /// Whether an ETag value names that digest (quotes stripped from both ends, case ignored).
  static bool etagMatches(const std::string& etag, const std::string& md5Hex);
  /// Scheme, host and path of an address: what may be written to a log.
  static std::string redacted(const std::string& url);

 private:
  PresignedAddressPolicy policy_;
  PresignedTransferOptions options_;
  UUIDSource uuid_;
};

/// A random UUID in canonical text form (8-4-4-4-12 upper-case hexadecimal).
std::string randomUUIDString();

}  // namespace ob::sync
