// What the development service reads from its clients: multipart upload bodies, form bodies,
// ISO times, fault rules, access tokens, and JSON request bodies through the strict field
// readers. The first byte picks the reader. Refusals are the service's own `ApiError`.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "devserver/Server/Auth.h"
#include "devserver/Server/Clock.h"
#include "devserver/Server/Faults.h"
#include "devserver/Server/Http.h"
#include "devserver/Support/Crypto.h"
#include "devserver/Support/Multipart.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace ob::devserver;

const std::string kKey = "fuzz-jwt-key";

void readFields(const json& body) {
  ob::fuzz::tolerate<ApiError>([&] { (void)requireText(body, "name", 16, false); });
  ob::fuzz::tolerate<ApiError>([&] { (void)optionalText(body, "name"); });
  ob::fuzz::tolerate<ApiError>([&] { (void)requireInteger(body, "size"); });
  ob::fuzz::tolerate<ApiError>([&] { (void)optionalInteger(body, "size"); });
  ob::fuzz::tolerate<ApiError>([&] { (void)requireObject(body, "data"); });
  ob::fuzz::tolerate<ApiError>([&] { (void)requireSigning(body); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      // "<content type>\n<body>"
      const auto cut = text.find('\n');
      const std::string boundary = multipartBoundary(cut == std::string::npos ? text : text.substr(0, cut));
      if (auto parts = parseMultipart(boundary, cut == std::string::npos ? std::string() : text.substr(cut + 1)))
        for (const auto& [name, value] : *parts) OB_FUZZ_CHECK(value.size() < size);
      break;
    }
    case 1: {
      (void)parseFormBody(text);
      (void)urlDecode(text, data[0] & 8);
      break;
    }
    case 2: {
      int64_t ms = 0;
      if (parseIsoMillis(text, ms)) (void)isoMillis(ms);
      break;
    }
    case 3: {
      const json value = json::parse(text, nullptr, false);
      ob::fuzz::tolerate<ApiError>([&] { (void)FaultRule::fromJson(value); });
      FaultInjector injector;
      ob::fuzz::tolerate<ApiError>([&] { injector.addFromJson(value); });
      (void)injector.match("GET", "/a/b");
      break;
    }
    case 4: {
      // Tokens as sent, and with the text before the last dot signed so the claims are read.
      (void)verifyAccessToken(kKey, text, std::optional<int64_t>(1000));
      const auto dot = text.rfind('.');
      const std::string input = dot == std::string::npos ? text : text.substr(0, dot);
      const std::string signedToken = input + "." + base64UrlEncode(hmacSha256Raw(kKey, input));
      if (auto claims = verifyAccessToken(kKey, signedToken, data[0] & 8 ? std::nullopt : std::optional<int64_t>(1000)))
        (void)claims->sub;
      break;
    }
    default: {
      Request request;
      request.body = text;
      ob::fuzz::tolerate<ApiError>([&] { readFields(request.jsonBody()); });
    }
  }
  return 0;
}
