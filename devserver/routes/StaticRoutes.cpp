// Read-only files below /static/ from --static-root, with strong ETags and 304 answers.
// A request never reaches a file outside the root: "..", absolute parts and symbolic links
// that lead out are all refused the same way as a missing file.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Support/Crypto.h"
#include "devserver/routes/Routes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ob::devserver {
namespace {

namespace fs = std::filesystem;
constexpr uintmax_t kStaticFileMax = 64 << 20;

std::string contentType(const fs::path& file) {
  static const std::map<std::string, std::string> types{
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},              {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},              {".wasm", "application/wasm"}};
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// True when If-None-Match names this entity tag (or "*").
bool matchesEtag(const std::string& header, const std::string& etag) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(',', pos);
    if (end == std::string::npos) end = header.size();
    std::string tag = header.substr(pos, end - pos);
    tag.erase(0, tag.find_first_not_of(" \t"));
    tag.erase(tag.find_last_not_of(" \t") + 1);
    if (tag == "*" || tag == etag) return true;
    pos = end + 1;
  }
  return false;
}

Response serve(Request& r, App& app) {
  if (app.options.staticRoot.empty()) throw notFound("NOT_FOUND", "No such file");
  const std::string relative = r.params["path"];
  std::error_code ec;
  const fs::path root = fs::canonical(app.options.staticRoot, ec);
  if (ec || relative.empty() || relative.find('\0') != std::string::npos) throw notFound("NOT_FOUND", "No such file");
  for (const auto& part : fs::path(relative)) {
    if (part == ".." || part == "." || part.has_root_path()) throw notFound("NOT_FOUND", "No such file");
  }
  const fs::path file = fs::canonical(root / relative, ec);
  const std::string rootText = root.string() + "/";
  if (ec || file.string().compare(0, rootText.size(), rootText) != 0 || !fs::is_regular_file(file, ec) ||
      fs::file_size(file, ec) > kStaticFileMax) {
    throw notFound("NOT_FOUND", "No such file");
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) throw notFound("NOT_FOUND", "No such file");
  std::string content = bytes.str();
  const std::string etag = "\"" + sha256Hex(content) + "\"";
  if (matchesEtag(r.header("if-none-match"), etag)) {
    Response notModified;
    notModified.status = 304;
    notModified.headers.emplace_back("ETag", etag);
    notModified.headers.emplace_back("Cache-Control", "no-cache");
    return notModified;
  }
  return Response::text(200, std::move(content), contentType(file))
      .withHeader("ETag", etag)
      .withHeader("Cache-Control", "no-cache")
      .withHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace

void registerStaticRoutes(Router& router, App&) {
  router.add("GET", "/static/{*path}", Access::Public, serve);
  router.add("HEAD", "/static/{*path}", Access::Public, serve);
}

}  // namespace ob::devserver
