#include "OBSync/API/PresignedTransfer.h"

#include <future>

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ob::sync {

using network::OBErrorDetail;
using network::OBNetworkError;
using network::OBNetworkResponse;
using network::OBResponseMetadata;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct UrlParts {
  std::string scheme, host, path;
  bool hasUser = false;
};

std::optional<UrlParts> parseUrl(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || text.empty()) return std::nullopt;
  // No default scheme: a text without one is no address.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart p) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string s(v);
    curl_free(v);
    return s;
  };
  UrlParts out;
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  out.scheme = lower(*scheme);
  out.host = lower(*host);
  if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  out.path = part(CURLUPART_PATH).value_or("/");
  out.hasUser = part(CURLUPART_USER).has_value();
  return out;
}

template <class T>
OBNetworkResponse<T> unsentFailure(std::int64_t status, OBNetworkError error, const std::string& url,
                                   const std::string& method) {
  auto metadata = OBResponseMetadata::unsent(url, method);
  if (status != 0) metadata = OBResponseMetadata(status, {}, 0, url, method, std::nullopt);
  return {std::nullopt, std::move(metadata), OBErrorDetail(std::move(error), std::nullopt, std::nullopt, std::nullopt, url, method)};
}

OBNetworkError statusError(long status) {
  if (status == 401) return OBNetworkError(OBNetworkError::Kind::unauthorized);
  if (status == 403) return OBNetworkError(OBNetworkError::Kind::forbidden);
  if (status == 404) return OBNetworkError(OBNetworkError::Kind::notFound);
  if (status >= 400 && status <= 499) return OBNetworkError::clientError(status);
  if (status >= 500 && status <= 599) return OBNetworkError::serverError(status);
  return OBNetworkError::unknown("HTTP " + std::to_string(status));
}

OBNetworkError transportError(CURLcode code, const char* errorBuffer) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return OBNetworkError(OBNetworkError::Kind::timeout);
    // The connection went away mid-exchange.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    // No route or no name service: the machine is offline.
    case CURLE_COULDNT_RESOLVE_PROXY:
      return OBNetworkError(OBNetworkError::Kind::noInternetConnection);
    default: {
      std::string text = (errorBuffer && *errorBuffer) ? errorBuffer : curl_easy_strerror(code);
      return OBNetworkError::unknown(text);
    }
  }
}

struct Exchange {
  std::map<std::string, std::string> headers;
  Bytes body;
  // File sink: the body goes to `fd` (and `onData`) instead of `body`.
  int fd = -1;
  const std::function<void(ByteView)>* onData = nullptr;
  std::uint64_t written = 0;
  bool sinkFailed = false;
  bool wrongStatus = false;
  CURL* handle = nullptr;
  std::uint64_t cap = 0;
  bool keepBody = false;
  bool overCap = false;
  // Upload source: prefix, data, suffix, read without copying the data.
  std::span<const char> pieces[3];
  std::size_t piece = 0, offset = 0;
};

std::size_t onHeader(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string line(buf, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    ex->headers.clear();  // a new status line (after a 100 Continue) starts a new header set
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    ex->headers[line.substr(0, colon)] = value;
  }
  return size * n;
}

std::size_t onBody(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  if (ex->fd >= 0) {
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      ex->wrongStatus = true;
      return 0;
    }
    if (ex->written + len > ex->cap) {
      ex->overCap = true;
      return 0;
    }
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(ex->fd, buf + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ex->sinkFailed = true;
        return 0;
      }
      done += static_cast<std::size_t>(n);
    }
    ex->written += len;
    if (ex->onData && *ex->onData) {
      try {
        (*ex->onData)(ByteView(reinterpret_cast<const std::uint8_t*>(buf), len));
      } catch (...) {
        ex->sinkFailed = true;
        return 0;
      }
    }
    return len;
  }
  if (!ex->keepBody) return len;
  if (ex->body.size() + len > ex->cap) {
    ex->overCap = true;
    return 0;  // stops the transfer
  }
  ex->body.insert(ex->body.end(), reinterpret_cast<std::uint8_t*>(buf), reinterpret_cast<std::uint8_t*>(buf) + len);
  return len;
}

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t room = size * n, written = 0;
  while (room > 0 && ex->piece < 3) {
    auto& p = ex->pieces[ex->piece];
    const std::size_t take = std::min(room, p.size() - ex->offset);
    std::memcpy(buf + written, p.data() + ex->offset, take);
    written += take;
    room -= take;
    ex->offset += take;
    if (ex->offset == p.size()) {
      ++ex->piece;
      ex->offset = 0;
    }
  }
  return written;
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// The settings every presigned request shares: only the allowed protocols, no redirects, no
// credentials from anywhere, no cookies, no proxy from the environment's netrc.
void configure(CURL* h, const std::string& url, const UrlParts& parts, Exchange& ex, char* errorBuffer,
               std::chrono::milliseconds timeout) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  const char* protocols = parts.scheme == "http" ? "http" : "https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
}

bool formSafe(const std::string& s, bool isName) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (isName && c == '"') return false;
  }
  return true;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool PresignedAddressPolicy::isLoopbackHost(const std::string& host) {
  const std::string h = lower(host);
  return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

std::optional<std::string> PresignedAddressPolicy::refusal(const std::string& url) const {
  auto parts = parseUrl(url);
  if (!parts) return "not a valid address";
  if (parts->scheme != "https" && parts->scheme != "http") return "scheme not allowed";
  if (parts->hasUser) return "credentials in the address";
  auto service = parseUrl(serviceURL);
  if (!service) return "no service address configured";
  if (parts->scheme == "http" && !(isLoopbackHost(parts->host) && isLoopbackHost(service->host))) {
    return "plain http outside loopback";
  }
  if (parts->host == service->host) return std::nullopt;
  if (isLoopbackHost(parts->host) && isLoopbackHost(service->host)) return std::nullopt;
  for (const auto& allowed : storageHosts) {
    if (lower(allowed) == parts->host) return std::nullopt;
  }
  return "host not allowed";
}

PresignedTransfer::PresignedTransfer(PresignedAddressPolicy policy, PresignedTransferOptions options, UUIDSource uuid)
    : policy_(std::move(policy)), options_(options), uuid_(uuid ? std::move(uuid) : UUIDSource(randomUUIDString)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

std::string randomUUIDString() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no randomness for a UUID");
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

std::pair<std::string, std::string> PresignedTransfer::multipartFrame(const std::string& boundary,
                                                                     const FormFields& fields,
                                                                     const std::string& fileField,
                                                                     const std::string& fileName,
                                                                     const std::string& contentType) {
  std::string head;
  for (const auto& [name, value] : fields) {
    head += "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    head += value + "\r\n";
  }
  head += "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" + fileName + "\"\r\n";
  head += "Content-Type: " + contentType + "\r\n\r\n";
  return {std::move(head), "\r\n--" + boundary + "--\r\n"};
}

std::string PresignedTransfer::md5Hex(ByteView data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 unavailable");
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

bool PresignedTransfer::etagMatches(const std::string& etag, const std::string& md5) {
  std::size_t b = 0, e = etag.size();
  while (b < e && etag[b] == '"') ++b;
  while (e > b && etag[e - 1] == '"') --e;
  return lower(etag.substr(b, e - b)) == lower(md5);
}

std::string PresignedTransfer::redacted(const std::string& url) {
  auto parts = parseUrl(url);
  if (!parts) return "<invalid address>";
  return parts->scheme + "://" + parts->host + parts->path;
}

OBNetworkResponse<VoidResponse> PresignedTransfer::uploadFileToS3(const PresignedUploadTarget& upload, ByteView data,
                                                                 std::optional<std::string> contentType) const {
  const bool allowed = upload.fields && (!upload.fields->empty() || (upload.method && lower(*upload.method) == "post"));
  if (!allowed) {
    auto metadata = OBResponseMetadata(0, {}, 0, upload.url, upload.method, std::nullopt);
    return {std::nullopt, std::move(metadata),
            OBErrorDetail(OBNetworkError::unknown("Unsupported upload method"), std::nullopt, std::nullopt,
                          std::nullopt, upload.url, upload.method)};
  }
  return uploadToPresignedPOST(upload.url, *upload.fields, data, "file", "blob",
                               contentType.value_or("application/octet-stream"));
}

OBNetworkResponse<VoidResponse> PresignedTransfer::uploadToPresignedPOST(const std::string& url,
                                                                        const FormFields& fields, ByteView data,
                                                                        const std::string& fileField,
                                                                        const std::string& fileName,
                                                                        const std::string& contentType) const {
  const std::string method = "POST";
  auto parts = parseUrl(url);
  if (!parts || policy_.refusal(url)) {
    return unsentFailure<VoidResponse>(-3, OBNetworkError(OBNetworkError::Kind::invalidURL), url, method);
  }
  // Nothing in the form is escaped, so a name or value that could end its part is refused.
  bool safe = formSafe(fileField, true) && formSafe(fileName, true) && formSafe(contentType, false);
  for (const auto& [n, v] : fields) safe = safe && formSafe(n, true) && formSafe(v, false);
  if (!safe) {
    return unsentFailure<VoidResponse>(0, OBNetworkError::unknown("Form field not allowed"), url, method);
  }
  const std::string boundary = "Boundary-" + uuid_();
  const auto [head, tail] = multipartFrame(boundary, fields, fileField, fileName, contentType);

  CurlHandle c;
  if (!c.h) return unsentFailure<VoidResponse>(0, OBNetworkError::unknown("No transfer handle"), url, method);
  Exchange ex;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  configure(c.h, url, *parts, ex, errorBuffer, options_.uploadTimeout);
  ex.pieces[0] = {head.data(), head.size()};
  ex.pieces[1] = {reinterpret_cast<const char*>(data.data()), data.size()};
  ex.pieces[2] = {tail.data(), tail.size()};
  const std::string contentTypeHeader = "multipart/form-data; boundary=" + boundary;
  c.headers = curl_slist_append(c.headers, ("Content-Type: " + contentTypeHeader).c_str());
  c.headers = curl_slist_append(c.headers, "Expect:");
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.h, CURLOPT_POST, 1L);
  curl_easy_setopt(c.h, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(c.h, CURLOPT_READDATA, &ex);
  // Large reads: the default 64 KiB buffer makes a chunk 800 callbacks and as many sends.
  curl_easy_setopt(c.h, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(head.size() + data.size() + tail.size()));

  const auto start = std::chrono::steady_clock::now();
  // The digest the ETag must name is computed beside the transfer, not after it: MD5 of a
  // 50 MiB chunk costs about as much as sending it over a fast link.
  auto digest = std::async(std::launch::async, [data] { return md5Hex(data); });
  const CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) {
    digest.wait();
    return unsentFailure<VoidResponse>(0, transportError(rc, errorBuffer), url, method);
  }
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  std::string expectedETag;
  try {
    expectedETag = digest.get();
  } catch (const std::exception& e) {
    return {std::nullopt, OBResponseMetadata(status, ex.headers, secondsSince(start), url, method, std::nullopt),
            OBErrorDetail(OBNetworkError::unknown(e.what()), std::nullopt, std::nullopt, std::nullopt, url, method)};
  }
  std::map<std::string, std::string> requestHeaders{{"Content-Type", contentTypeHeader}};
  OBResponseMetadata metadata(status, ex.headers, secondsSince(start), url, method, requestHeaders);
  if (status < 200 || status > 299) {
    return {std::nullopt, std::move(metadata),
            OBErrorDetail(statusError(status), status, std::nullopt, ex.headers, url, method)};
  }
  std::optional<std::string> etag;
  for (const auto& [name, value] : ex.headers) {
    if (lower(name) == "etag") {
      etag = value;
      break;
    }
  }
  if (!etag || !etagMatches(*etag, expectedETag)) {
    return {std::nullopt, std::move(metadata),
            OBErrorDetail(OBNetworkError::unknown("ETag mismatch"), std::nullopt, std::nullopt, std::nullopt, url,
                          method)};
  }
  return {VoidResponse{}, std::move(metadata), std::nullopt};
}

OBNetworkResponse<Bytes> PresignedTransfer::downloadFromPresignedURL(const std::string& url,
                                                                    std::optional<std::uint64_t> expectedSize) const {
  const std::string method = "GET";
  auto parts = parseUrl(url);
  if (!parts || policy_.refusal(url)) {
    return unsentFailure<Bytes>(-3, OBNetworkError(OBNetworkError::Kind::invalidURL), url, method);
  }
  CurlHandle c;
  if (!c.h) return unsentFailure<Bytes>(0, OBNetworkError::unknown("No transfer handle"), url, method);
  Exchange ex;
  ex.keepBody = true;
  ex.cap = expectedSize ? std::min(*expectedSize, options_.maxDownloadBytes) : options_.maxDownloadBytes;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  configure(c.h, url, *parts, ex, errorBuffer, options_.downloadTimeout);
  curl_easy_setopt(c.h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ex.cap));

  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(c.h);
  if (ex.overCap || rc == CURLE_FILESIZE_EXCEEDED) {
    return unsentFailure<Bytes>(0, OBNetworkError::unknown("Download larger than " + std::to_string(ex.cap) + " bytes"),
                                url, method);
  }
  if (rc != CURLE_OK) return unsentFailure<Bytes>(0, transportError(rc, errorBuffer), url, method);
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  OBResponseMetadata metadata(status, ex.headers, secondsSince(start), url, method, std::nullopt);
  if (status < 200 || status > 299) {
    return {std::nullopt, std::move(metadata),
            OBErrorDetail(statusError(status), status, std::nullopt, ex.headers, url, method)};
  }
  return {std::move(ex.body), std::move(metadata), std::nullopt};
}

OBNetworkResponse<std::uint64_t> PresignedTransfer::downloadToFile(const std::string& url,
                                                                   const std::filesystem::path& destination,
                                                                   const std::function<void(ByteView)>& onData,
                                                                   std::optional<std::uint64_t> expectedSize) const {
  const std::string method = "GET";
  auto parts = parseUrl(url);
  if (!parts || policy_.refusal(url)) {
    return unsentFailure<std::uint64_t>(-3, OBNetworkError(OBNetworkError::Kind::invalidURL), url, method);
  }
  CurlHandle c;
  if (!c.h) return unsentFailure<std::uint64_t>(0, OBNetworkError::unknown("No transfer handle"), url, method);
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return unsentFailure<std::uint64_t>(0, OBNetworkError::unknown(std::string("Cannot create download file: ") +
                                                                   std::strerror(errno)),
                                        url, method);
  }
  struct FileGuard {
    int fd;
    const std::filesystem::path& path;
    bool keep = false;
    ~FileGuard() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } guard{fd, destination};

  Exchange ex;
  ex.fd = fd;
  ex.onData = &onData;
  ex.handle = c.h;
  ex.cap = expectedSize ? std::min(*expectedSize, options_.maxDownloadBytes) : options_.maxDownloadBytes;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  configure(c.h, url, *parts, ex, errorBuffer, options_.downloadTimeout);
  curl_easy_setopt(c.h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ex.cap));

  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(c.h);
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  if (ex.overCap || rc == CURLE_FILESIZE_EXCEEDED) {
    return unsentFailure<std::uint64_t>(
        0, OBNetworkError::unknown("Download larger than " + std::to_string(ex.cap) + " bytes"), url, method);
  }
  if (ex.sinkFailed) {
    return unsentFailure<std::uint64_t>(0, OBNetworkError::unknown("Cannot write download file"), url, method);
  }
  // A status other than 200 is refused before any of its body reaches the file.
  if (rc != CURLE_OK && !ex.wrongStatus) {
    return unsentFailure<std::uint64_t>(0, transportError(rc, errorBuffer), url, method);
  }
  OBResponseMetadata metadata(status, ex.headers, secondsSince(start), url, method, std::nullopt);
  if (status != 200) {
    return {std::nullopt, std::move(metadata),
            OBErrorDetail(statusError(status), status, std::nullopt, ex.headers, url, method)};
  }
  if (::fsync(fd) != 0) {
    return unsentFailure<std::uint64_t>(0, OBNetworkError::unknown("Cannot sync download file"), url, method);
  }
  guard.keep = true;
  return {ex.written, std::move(metadata), std::nullopt};
}

}  // namespace ob::sync
