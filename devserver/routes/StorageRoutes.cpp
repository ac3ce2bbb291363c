// Presigned storage: the multipart POST that uploads one chunk and the GET that reads it.
// No Bearer: the address itself carries its expiry and HMAC.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/ObjectStore.h"
#include "devserver/Support/Crypto.h"
#include "devserver/Support/Multipart.h"
#include "devserver/routes/Routes.h"

#include <algorithm>

namespace ob::devserver {

namespace {

std::string signatureFor(App& app, const std::string& method, const std::string& key, const std::string& expires) {
  return hmacSha256Hex(app.secrets.presignKey, method + "\n" + key + "\n" + expires);
}

bool validKey(const std::string& key) {
  return !key.empty() && key.size() <= 200 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isxdigit(c) || c == '/';
  });
}

void checkAddress(Request& r, App& app, const std::string& method) {
  const std::string key = r.params["key"];
  const std::string expires = r.queryArg("expires");
  const std::string signature = r.queryArg("signature");
  if (!validKey(key) || expires.empty() || expires.size() > 12 ||
      !std::all_of(expires.begin(), expires.end(), [](unsigned char c) { return std::isdigit(c); }) ||
      !constantTimeEquals(signature, signatureFor(app, method, key, expires))) {
    throw ApiError(403, "SIGNATURE_DOES_NOT_MATCH", "The address is not valid");
  }
  if (app.clock.nowSeconds() > std::stoll(expires)) {
    throw ApiError(403, "REQUEST_EXPIRED", "The address has expired");
  }
}

Response upload(Request& r, App& app) {
  checkAddress(r, app, "POST");
  const std::string key = r.params["key"];
  auto parts = parseMultipart(multipartBoundary(r.header("content-type")), r.body);
  if (!parts || !parts->count("file")) throw ApiError(400, "INVALID_INPUT", "A multipart body with a file part is required");
  const std::string& data = parts->at("file");
  const std::string md5 = md5Hex(data);
  app.db.write([&](Connection& c) {
    auto st = c.prepare("SELECT content_length FROM objects WHERE object_key = ?");
    st.bind(1, key);
    if (!st.step()) throw ApiError(404, "NO_SUCH_KEY", "No upload was prepared for this address");
    if (st.integer(0) != static_cast<int64_t>(data.size())) {
      throw ApiError(400, "CONTENT_LENGTH_MISMATCH", "The file length differs from the declared content_length");
    }
    c.prepare("UPDATE objects SET data = ?, md5 = ? WHERE object_key = ?").bindBlob(1, data).bind(2, md5).bind(3, key).run();
  });
  Response response;
  response.status = 204;
  response.headers.emplace_back("ETag", "\"" + md5 + "\"");
  return response;
}

Response download(Request& r, App& app) {
  checkAddress(r, app, "GET");
  const std::string key = r.params["key"];
  struct Found {
    bool present = false;
    std::string data, md5;
  };
  Found found = app.db.read([&](Connection& c) {
    Found f;
    auto st = c.prepare("SELECT data, md5 FROM objects WHERE object_key = ? AND data IS NOT NULL");
    st.bind(1, key);
    if (st.step()) {
      f.present = true;
      f.data = st.blob(0);
      f.md5 = st.text(1);
    }
    return f;
  });
  if (!found.present) throw ApiError(404, "NO_SUCH_KEY", "No object at this address");
  return Response::text(200, std::move(found.data), "application/octet-stream").withHeader("ETag", "\"" + found.md5 + "\"");
}

}  // namespace

std::string newObjectKey(const std::string& vaultId) {
  std::string safeVault;
  for (char c : vaultId) if (std::isxdigit(static_cast<unsigned char>(c)) && safeVault.size() < 64) safeVault.push_back(c);
  return (safeVault.empty() ? std::string("0") : safeVault) + "/" + randomHex(16);
}

std::string presignedUrl(App& app, const std::string& method, const std::string& key) {
  const std::string expires = std::to_string(app.clock.nowSeconds() + app.options.presignSeconds);
  return app.baseUrl + "/storage/" + key + "?expires=" + expires + "&signature=" + signatureFor(app, method, key, expires);
}

std::string presignedExpiryIso(App& app) {
  return isoMillis((app.clock.nowSeconds() + app.options.presignSeconds) * 1000);
}

void registerStorageRoutes(Router& router, App&) {
  router.add("POST", "/storage/{*key}", Access::Public, upload, kUploadBodyCap);
  router.add("GET", "/storage/{*key}", Access::Public, download);
}

}  // namespace ob::devserver
