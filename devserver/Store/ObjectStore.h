#pragma once
// Presigned storage addresses: "/storage/<key>?expires=<unix seconds>&signature=<hex>",
// where the signature is an HMAC over method, key and expiry under the data folder's
// presign key. Keys are made by the service (never from request text).
#include <cstdint>
#include <string>

namespace ob::devserver {

struct App;

std::string newObjectKey(const std::string& vaultId);
std::string presignedUrl(App& app, const std::string& method, const std::string& key);
std::string presignedExpiryIso(App& app);

}  // namespace ob::devserver
