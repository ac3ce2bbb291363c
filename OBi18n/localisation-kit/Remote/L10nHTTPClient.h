#pragma once
// GET requests of the localisation kit's downloads (translation manifest, translation files,
// remote CSV). The kit sits below the application's request pipeline, so it speaks libcurl
// itself: one easy handle per request, run on the calling thread.
//
// Everything a server sends is outside input: the body is cut off at `maxBodyBytes` (the
// answer then reports `bodyTooLarge` and carries no body), redirects are never followed (a
// 3xx comes back as that status), only http and https are spoken and TLS is verified.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace ob::i18n {

struct L10nHTTPRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::seconds timeout{60};         // whole request
  std::chrono::seconds connectTimeout{30};  // connection set-up
  std::chrono::seconds idleTimeout{30};     // no byte received for this long
  std::size_t maxBodyBytes = 16u << 20;
};

struct L10nHTTPResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // values verbatim, in arrival order
  std::string body;
  bool bodyTooLarge = false;
  std::size_t headerBytes = 0;  // header lines of this response so far

  /// The last value of a header field, name compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

/// Header lines of one response are capped, so a server cannot fill memory with them.
inline constexpr std::size_t kMaxL10nHeaderBytes = 256u << 10;

/// Adds one raw header line as the transfer delivers it ("Name: value\r\n", value trimmed); a
/// status line ("HTTP/...") starts the list afresh (as after "100 Continue"); a line without a
/// colon is skipped. Returns false, adding nothing, once the lines of the response pass
/// `kMaxL10nHeaderBytes`: the transfer is then ended.
bool addL10nHeaderLine(L10nHTTPResponse& response, std::string_view line);

class L10nHTTPClient {
 public:
  virtual ~L10nHTTPClient() = default;
  /// Blocks for the whole exchange. Transport failures (no connection, time-out, TLS) throw
  /// `L10nRemoteError::networkError` with the transport's text.
  virtual L10nHTTPResponse get(const L10nHTTPRequest& request) = 0;
};

class CurlL10nHTTPClient final : public L10nHTTPClient {
 public:
  L10nHTTPResponse get(const L10nHTTPRequest& request) override;
  static std::shared_ptr<L10nHTTPClient> shared();
};

/// Translations are shown to the user as the program's own words, so they come only over
/// https, or plain http from this machine (development and tests). Returns the reason a URL
/// is refused, or nothing when it may be used.
std::optional<std::string> refuseTranslationURL(const std::string& url);

/// The URL with `segments` appended as path components, each percent-encoded (the base's own
/// trailing "/" is not doubled). The result stays below the base.
std::string appendPathSegments(const std::string& baseURL, const std::vector<std::string>& segments);

}  // namespace ob::i18n
