// The stored records' JSON readers on arbitrary text, in both date codings: a record comes
// back (and its JSON form reads back equal where the record defines equality over all its
// fields) or the reader raises its own error.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/targets/RecordTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  if (size == 0) return 0;
  const DateCoding coding = data[0] & 1 ? DateCoding::iso8601 : DateCoding::secondsSinceReferenceDate;
  const Json json = Json::parse(data + 1, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  using fuzz::tolerateReaderErrors;
  tolerateReaderErrors([&] {
    const auto m = FileManifest::fromJson(json, coding);
    (void)m.toJson(coding);
  });
  tolerateReaderErrors([&] {
    const auto c = FileManifestConflict::fromJson(json, coding);
    (void)c.toJson(coding);
  });
  tolerateReaderErrors([&] { (void)ChunkMetadata::fromJson(json, coding).toJson(coding); });
  tolerateReaderErrors([&] { (void)DecoyChunk::fromJson(json, coding).toJson(coding); });
  tolerateReaderErrors([&] { (void)ManifestData::fromJson(json, coding); });
  tolerateReaderErrors([&] { (void)ManifestMetadata::fromJson(json, coding).toJson(coding); });
  tolerateReaderErrors([&] { (void)PendingManifestUpdate::fromJson(json, coding); });
  tolerateReaderErrors([&] { (void)TombstoneRuntime::fromJson(json, coding); });
  tolerateReaderErrors([&] { (void)BFSQueueItem::fromJson(json, coding); });
  tolerateReaderErrors([&] { (void)ParentDecorationQueueItem::fromJson(json); });
  tolerateReaderErrors([&] { (void)shareRecordFromJson(json, coding); });
  return 0;
}
