// The stored records' row readers (strict and tolerant) on an arbitrary row: the columns of
// all record tables, each absent or holding text, an integer, a real, a Boolean or a blob of
// arbitrary content. A reader returns a record or raises its own error.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/targets/RecordTypes.h"

namespace {

using namespace ob;

template <class T>
void addColumns(std::set<std::string>& names) {
  for (const std::string& definition : T::tableSchema()) names.insert(definition.substr(0, definition.find(' ')));
}

const std::vector<std::string>& columnNames() {
  static const std::vector<std::string> names = [] {
    std::set<std::string> all;
    addColumns<FileManifest>(all);
    addColumns<FileManifestConflict>(all);
    addColumns<ChunkMetadata>(all);
    addColumns<DecoyChunk>(all);
    addColumns<ManifestData>(all);
    addColumns<ManifestMetadata>(all);
    addColumns<PendingManifestUpdate>(all);
    addColumns<TombstoneRuntime>(all);
    addColumns<BFSQueueItem>(all);
    addColumns<ParentDecorationQueueItem>(all);
    addColumns<KeySlotConfig>(all);
    addColumns<RotationQueueItem>(all);
    addColumns<RotationDeadLetter>(all);
    addColumns<ShareRecord>(all);
    addColumns<SlotConfig>(all);
    addColumns<SlotKeyMaterial>(all);
    addColumns<SlotSyncState>(all);
    addColumns<UserPublicKey>(all);
    addColumns<VaultRotation>(all);
    return std::vector<std::string>(all.begin(), all.end());
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto& names = columnNames();
  DatabaseRow row;
  while (in.remaining_bytes() > 0) {
    const std::string& column = names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: row.erase(column); break;
      case 1: row[column] = in.ConsumeRandomLengthString(64); break;
      case 2: row[column] = in.ConsumeIntegral<std::int64_t>(); break;
      case 3: row[column] = in.ConsumeFloatingPoint<double>(); break;
      case 4: row[column] = in.ConsumeBool(); break;
      default: row[column] = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 48)); break;
    }
  }
  using fuzz::tolerateReaderErrors;
  tolerateReaderErrors([&] { FileManifest::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { FileManifestConflict::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { ChunkMetadata::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { DecoyChunk::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { ManifestData::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { ManifestMetadata::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { PendingManifestUpdate::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { TombstoneRuntime::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { BFSQueueItem::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { ParentDecorationQueueItem::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { KeySlotConfig::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { RotationQueueItem::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { RotationDeadLetter::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { ShareRecord::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { SlotConfig::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { SlotKeyMaterial::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { SlotSyncState::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { UserPublicKey::fromDatabaseRow(row); });
  tolerateReaderErrors([&] { VaultRotation::fromDatabaseRow(row); });
  return 0;
}
