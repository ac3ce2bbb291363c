#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBSync/Metadata/FileMetadata.h"
#include "OBSync/Metadata/ParentIdResolver.h"

namespace ob {
namespace {

using namespace std::chrono;

// 2001-01-01T00:00:00Z as Unix seconds (date -u -d 2001-01-01 +%s).
constexpr std::int64_t kReferenceUnix = 978307200;
const Timestamp kNow = Timestamp{} + seconds(1'750'000'000);

Timestamp unix(double s) { return Timestamp{} + round<microseconds>(duration<double>(s)); }

FileMetadata decode(const std::string& text) {
  return FileMetadata::decodeMetadata(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), kNow);
}

FileMetadata defaults() { return FileMetadata{"", kNow, kNow, "file", "", 0, std::nullopt}; }

TEST(FileMetadataDecode, DefaultsAndDiscardingInputs) {
  // Each of these reads exactly like {}: one ill-typed key discards the well-typed ones too.
  const std::vector<std::string> cases = {
      "{}",
      "not json",
      "[1,2]",
      "\"text\"",
      R"({"fileName":"a.txt","originalSize":"12"})",
      R"({"fileName":"a.txt","originalSize":12.5})",
      R"({"fileName":7})",
      R"({"fileName":"a.txt","lastUpdatedTime":"0"})",
      // Times a Timestamp cannot hold, sizes outside int64.
      R"({"fileName":"a.txt","lastUpdatedTime":1e300})",
      R"({"fileName":"a.txt","createdTime":-1e12})",
      R"({"fileName":"a.txt","originalSize":9223372036854775808})",
      R"({"fileName":"a.txt","originalSize":1e30})",
      // A duplicate spelling of a key must be well typed as well.
      R"({"fileName":"a.txt","file_name":3})",
      R"({"fileName":null,"type":null,"parentId":null})",
  };
  for (const auto& text : cases) EXPECT_EQ(decode(text), defaults()) << text;
}

TEST(FileMetadataDecode, KeysTypesAndTimes) {
  const auto snake = decode(R"({"file_name":"a.txt","original_size":12,"last_updated_time":0,
                                "created_time":1.5,"file_owner_user_id":"u1","parent_id":"P","_extra":1})");
  EXPECT_EQ(snake.fileName, "a.txt");
  EXPECT_EQ(snake.originalSize, 12);
  EXPECT_EQ(snake.lastUpdatedTime, Timestamp{} + seconds(kReferenceUnix));  // 2001, not 1970
  EXPECT_EQ(snake.createdTime, Timestamp{} + seconds(kReferenceUnix) + milliseconds(1500));
  EXPECT_EQ(snake.fileOwnerUserId, "u1");
  EXPECT_EQ(snake.parentId, std::optional<std::string>("P"));

  EXPECT_EQ(decode(R"({"FileName":"a.txt"})").fileName, "");
  EXPECT_EQ(decode(R"({"originalSize":-9223372036854775808})").originalSize, INT64_MIN);
  EXPECT_EQ(decode(R"({"parentId":""})").parentId, std::optional<std::string>(""));

  const std::vector<std::pair<std::string, std::string>> kinds = {
      {R"("Folder")", "directory"}, {R"("DIRECTORY")", "directory"}, {R"("directory")", "directory"},
      {R"("dir")", "file"},         {R"("")", "file"},               {R"("file")", "file"}};
  for (const auto& [raw, want] : kinds) EXPECT_EQ(decode(R"({"type":)" + raw + "}").type, want) << raw;
}

TEST(FileMetadataDecode, SnakeCaseConversion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"originalSize", "originalSize"}, {"original_size", "originalSize"}, {"FILE_OWNER_USER_ID", "fileOwnerUserId"},
      {"_parent_id_", "_parentId_"},    {"a__b", "aB"},                    {"___", "___"},
      {"FileName", "FileName"},         {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(convertFromSnakeCase(in), out) << in;
}

TEST(FileMetadataJson, WritesReferenceDateSecondsAndRoundTrips) {
  const FileMetadata m{"a.txt", unix(kReferenceUnix + 12.25), unix(kReferenceUnix), "file", "u1", 12, std::nullopt};
  const auto j = m.toJson();
  EXPECT_EQ(j.dump(), R"({"createdTime":0.0,"fileName":"a.txt","fileOwnerUserId":"u1","lastUpdatedTime":12.25,)"
                      R"("originalSize":12,"type":"file"})");
  EXPECT_FALSE(j.contains("parentId"));
  const auto text = j.dump();
  EXPECT_EQ(decode(text), m);
  EXPECT_EQ(FileMetadata::fromJson(j), m);

  FileMetadata withParent = m;
  withParent.type = "directory";
  withParent.parentId = "";
  withParent.lastUpdatedTime = unix(1'700'000'000.123456);
  EXPECT_EQ(decode(withParent.toJson().dump()), withParent);
  EXPECT_EQ(FileMetadata::fromJson(withParent.toJson()), withParent);
}

TEST(FileMetadataJson, StrictReadingRejectsMissingAndIllTypedKeys) {
  const auto good = FileMetadata{"a", kNow, kNow, "file", "u", 1, std::nullopt}.toJson();
  for (const auto& key : {"fileName", "lastUpdatedTime", "createdTime", "type", "fileOwnerUserId", "originalSize"}) {
    auto missing = good;
    missing.erase(key);
    EXPECT_THROW(FileMetadata::fromJson(missing), std::invalid_argument) << key;
    auto null = good;
    null[key] = nullptr;
    EXPECT_THROW(FileMetadata::fromJson(null), std::invalid_argument) << key;
  }
  auto badSize = good;
  badSize["originalSize"] = "1";
  EXPECT_THROW(FileMetadata::fromJson(badSize), std::invalid_argument);
  auto badParent = good;
  badParent["parentId"] = 5;
  EXPECT_THROW(FileMetadata::fromJson(badParent), std::invalid_argument);
  auto hugeTime = good;
  hugeTime["createdTime"] = 1e300;
  EXPECT_THROW(FileMetadata::fromJson(hugeTime), std::invalid_argument);
  EXPECT_THROW(FileMetadata::fromJson(nlohmann::json::array()), std::invalid_argument);
  auto nullParent = good;
  nullParent["parentId"] = nullptr;
  EXPECT_EQ(FileMetadata::fromJson(nullParent).parentId, std::nullopt);
}

TEST(FileMetadataRecord, EqualityHashAndUpdated) {
  const FileMetadata a{"a", kNow, kNow, "file", "u", 1, std::nullopt};
  FileMetadata b = a;
  b.parentId = "";
  EXPECT_NE(a, b);  // absent differs from the empty text
  std::unordered_set<FileMetadata, FileMetadataHash> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);

  const Timestamp later = kNow + hours(1);
  const auto same = b.updated(later);
  FileMetadata want = b;
  want.lastUpdatedTime = later;
  EXPECT_EQ(same, want);

  const auto changed = b.updated(later, "n", kNow - hours(1), "directory", "v", 9, "P");
  EXPECT_EQ(changed, (FileMetadata{"n", kNow - hours(1), kNow, "directory", "v", 9, "P"}));
  EXPECT_EQ(changed.updated(later).parentId, std::optional<std::string>("P"));  // absent cannot clear it
}

class TempDatabase {
 public:
  TempDatabase() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("ombrix-meta-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    repo = LiveSQLCipherRepository::open((dir_ / "slot-data.db").string(), SecureBytes(32, 0x11));
    repo->createTable(FileManifest::tableName(), FileManifest::tableSchema());
  }
  ~TempDatabase() {
    repo->close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::shared_ptr<LiveSQLCipherRepository> repo;

 private:
  std::filesystem::path dir_;
};

FileManifest folder(const std::string& id, std::optional<std::string> path) {
  FileManifest m;
  m.id = id;
  m.path = std::move(path);
  m.currentVersion = "v1";
  m.createdTime = Timestamp{} + seconds(kReferenceUnix);
  m.originalSize = 0;
  m.type = FileType::directory;
  m.pullStatus = FileManifestPullStatus::none;
  return m;
}

TEST(FileMetadataPaths, ResolvesOneLevelUp) {
  TempDatabase db;
  db.repo->create(folder("F1", "a/b"));
  db.repo->create(folder("F2", ""));
  db.repo->create(folder("F'3", std::nullopt));
  using P = FileMetadata::PathFields;
  EXPECT_EQ(FileMetadata::resolvePathFields("x", "F1", *db.repo), (P{"a/b/x", "a/b"}));
  EXPECT_EQ(FileMetadata::resolvePathFields("x", "F2", *db.repo), (P{"x", ""}));
  EXPECT_EQ(FileMetadata::resolvePathFields("x", "F'3", *db.repo), (P{"x", ""}));
  EXPECT_EQ(FileMetadata::resolvePathFields("x", "missing", *db.repo), (P{"x", ""}));
  EXPECT_EQ(FileMetadata::resolvePathFields("x", "", *db.repo), (P{"x", ""}));

  // A top-level parent is answered without reading: a closed repository would fail the read.
  db.repo->close();
  EXPECT_EQ(FileMetadata::resolvePathFields("x", "Root", *db.repo), (P{"x", ""}));
  EXPECT_EQ(FileMetadata::resolvePathFields("x", "F1", *db.repo), (P{"x", ""}));  // failed read: root-style
}

TEST(ParentIdResolverTest, MetadataFirstThenTheChange) {
  FileMetadata withParent = defaults();
  withParent.parentId = "P";
  FileMetadata emptyParent = defaults();
  emptyParent.parentId = "";
  const FileMetadata noParent = defaults();
  EXPECT_EQ(ParentIdResolver::parseParentId(withParent), "P");
  EXPECT_EQ(ParentIdResolver::parseParentId(emptyParent), "ROOT");
  EXPECT_EQ(ParentIdResolver::parseParentId(noParent), "ROOT");

  using O = std::optional<std::string>;
  struct Change {
    O parentId;
  };
  struct Case {
    O changeParent;
    std::optional<FileMetadata> metadata;
    O fallback;
    O want;
  };
  const std::vector<Case> cases = {
      {O("C"), withParent, O("F"), O("P")},
      {O("C"), emptyParent, O("F"), O("ROOT")},
      {O("C"), noParent, O("F"), O("C")},
      {O("-"), std::nullopt, O("F"), O("F")},
      {O("-"), std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, O("F"), std::nullopt},
      {O(""), std::nullopt, O("F"), O("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentIdResolver::resolveParentId(c.changeParent, c.metadata, c.fallback), c.want);
    EXPECT_EQ(ParentIdResolver::resolveParentId(Change{c.changeParent}, c.metadata, c.fallback), c.want);
  }
}

}  // namespace
}  // namespace ob
