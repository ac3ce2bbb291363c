#pragma once
// A real slot data database ("slot-data.db", schema version 2) in a fresh folder under the
// test's OMBRIX_HOME, with helpers to lay out manifest rows.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace ob::testing {

inline SecureBytes slotTestKey() { return SecureBytes(32, 0x5a); }

class SlotDataFixture {
 public:
  SlotDataFixture() {
    repo = LiveSQLCipherRepository::open(path().string(), slotTestKey());
    SlotDatabaseProvider::initializeDataSchema_v2(*repo);
  }
  ~SlotDataFixture() {
    if (repo) repo->close();
  }
  std::filesystem::path path() const { return folder_.path() / "slot-data.db"; }
  /// A second connection to the same file (as another process would open it).
  std::shared_ptr<LiveSQLCipherRepository> openSecond() const {
    return LiveSQLCipherRepository::open(path().string(), slotTestKey());
  }
  /// Closes and opens the file again.
  void reopen() {
    repo->close();
    repo = LiveSQLCipherRepository::open(path().string(), slotTestKey());
  }

  void addItem(const std::string& id, std::optional<std::string> parentId, FileType type,
               FileDecorationState state = FileDecorationState::none, bool isSync = false,
               std::optional<std::string> label = std::nullopt) {
    FileManifest m;
    m.id = id;
    m.parentId = std::move(parentId);
    m.path = id;
    m.type = type;
    m.currentVersion = "v1";
    m.createdTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    m.decorationState = state;
    m.decorationLabel = std::move(label);
    m.isSync = isSync;
    m.originalSize = 0;
    repo->create(FileManifest::full(m));
  }
  std::optional<FileManifest> item(const std::string& id) { return repo->get<FileManifest>(id); }
  FileDecorationState state(const std::string& id) {
    auto m = item(id);
    return m ? m->decorationState : FileDecorationState::none;
  }

  std::shared_ptr<LiveSQLCipherRepository> repo;

 private:
  TempFolder folder_;
};

}  // namespace ob::testing
