// The remote translation sync's readers of server answers: the manifest and the header lines
// of a response, fed line by line as the transfer hands them over. The first byte picks the
// reader; a manifest that reads writes back to one that reads equal.
#include <cstdint>
#include <string>
#include <string_view>

#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Remote/L10nHTTPClient.h"
#include "OBi18n/localisation-kit/Remote/S3Manifest.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::i18n;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    try {
      const auto decoded = decodeS3Manifest(text);
      const auto again = decodeS3Manifest(encodeS3Manifest(decoded.manifest));
      OB_FUZZ_CHECK(again.manifest.size() == decoded.manifest.size());
    } catch (const L10nRemoteError&) {
    }
    return 0;
  }
  L10nHTTPResponse response;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
    if (!addL10nHeaderLine(response, line)) break;
    start += line.size();
  }
  OB_FUZZ_CHECK(response.headerBytes <= kMaxL10nHeaderBytes);
  (void)response.header("ETag");
  return 0;
}
