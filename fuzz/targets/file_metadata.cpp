// Lenient and strict reading of decrypted file metadata (bytes another device wrote).
// Properties: the lenient reader never throws and always gives a known kind; whatever it
// reads writes back into JSON that both readers accept as an equal record (times within a
// few centuries of 2001, where a double still holds every microsecond).

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "fuzz/FuzzSupport.h"
#include "OBSync/Metadata/FileMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ob::Timestamp now = ob::Timestamp{} + std::chrono::seconds(1'750'000'000);
  const auto m = ob::FileMetadata::decodeMetadata(ob::ByteView(data, size), now);
  OB_FUZZ_CHECK(m.type == "file" || m.type == "directory");

  auto near = [](ob::Timestamp t) { return std::abs(ob::secondsSinceReferenceDate(t)) < 1e9; };
  if (!near(m.lastUpdatedTime) || !near(m.createdTime)) return 0;
  const auto written = m.toJson();
  const auto text = written.dump();
  const auto again =
      ob::FileMetadata::decodeMetadata(ob::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), now);
  OB_FUZZ_CHECK(again == m);
  OB_FUZZ_CHECK(ob::FileMetadata::fromJson(written) == m);

  try {
    const auto json = nlohmann::json::parse(data, data + size);
    (void)ob::FileMetadata::fromJson(json);
  } catch (const nlohmann::json::exception&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
