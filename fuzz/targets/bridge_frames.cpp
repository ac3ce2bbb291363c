// The key bridge's frame reader, fed what a peer sends in arbitrary pieces. A frame that
// decodes encodes again to the same bytes; the reader never holds more than one frame's
// worth of a pending frame, and it refuses (never crashes on) anything else.
#include <cstdint>
#include <vector>

#include "Platform/FileProvider/FPBridgeProtocol.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::platform;
  FuzzedDataProvider in(data, size);
  FrameReader reader;
  try {
    while (in.remaining_bytes() > 0) {
      const auto piece = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 512));
      reader.feed(ob::ByteView(piece.data(), piece.size()));
      while (auto frame = reader.next()) {
        const auto again = frame->encode();
        FrameReader check;
        check.feed(ob::ByteView(again.data(), again.size()));
        auto back = check.next();
        OB_FUZZ_CHECK(back && back->message == frame->message && back->fields == frame->fields);
        OB_FUZZ_CHECK(!check.hasPartialFrame());
      }
      OB_FUZZ_CHECK(reader.bytesWanted() <= kBridgeMaxFrame);
    }
  } catch (const BridgeFrameError&) {
  }
  return 0;
}
