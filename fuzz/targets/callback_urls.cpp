// What the running instance does with the bytes a peer sends over the instance channel: the
// channel's acceptance check, then the callback URL reader the router uses. An accepted URL is
// printable ASCII of at most 8 KiB with the scheme and one of the hosts; the reader agrees on
// its scheme and host, and what it reads writes back to a URL it reads the same way.
#include <cstdint>
#include <string>
#include <vector>

#include "OBFeatures/Auth/URLComponents.h"
#include "Platform/Instance/InstanceChannel.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ob::features::URLComponents;
  using ob::platform::InstanceChannel;
  static const std::vector<std::string> hosts{"auth", "step-up"};
  const std::string url(reinterpret_cast<const char*>(data), size);

  const bool accepted = InstanceChannel::isAcceptedURL(url, "ombrix", hosts);
  if (accepted) {
    OB_FUZZ_CHECK(url.size() <= InstanceChannel::maxURLBytes);
    OB_FUZZ_CHECK(url.rfind("ombrix://", 0) == 0);
    for (char c : url) OB_FUZZ_CHECK(c > 0x20 && c < 0x7f);
  }
  const auto parsed = URLComponents::parse(url);
  if (parsed && accepted) {
    OB_FUZZ_CHECK(parsed->scheme && *parsed->scheme == "ombrix");
    OB_FUZZ_CHECK(parsed->host && (*parsed->host == "auth" || *parsed->host == "step-up"));
  }
  if (parsed) {
    const auto again = URLComponents::parse(parsed->string());
    OB_FUZZ_CHECK(again && again->queryItems == parsed->queryItems && again->scheme == parsed->scheme);
    (void)ob::features::urlWithoutQuery(url);
  }
  return 0;
}
