#include "OBStorage/Chunks/ChunkMetadata.h"

namespace ob {
namespace {

Timestamp requiredSeconds(const Row& row, std::string_view column) {
  auto t = parseIso8601Seconds(rowRequiredText(row, column));
  if (!t) throwInvalidData();
  return *t;
}

std::int64_t requiredInteger(const Row& row, std::string_view column) {
  auto v = rowInteger(row, column);
  if (!v) throwInvalidData();
  return *v;
}

}  // namespace

std::string chunkName(const std::string& manifestId, std::int64_t index) {
  return manifestId + "_chunk_" + std::to_string(index);
}

ChunkMetadata ChunkMetadata::updated(const Changes& c) const {
  ChunkMetadata copy = *this;
  if (c.size) copy.size = *c.size;
  if (c.index) copy.index = *c.index;
  if (c.chunkHash) copy.chunkHash = c.chunkHash;
  if (c.downloadStatus) copy.downloadStatus = *c.downloadStatus;
  if (c.uploadStatus) copy.uploadStatus = *c.uploadStatus;
  if (c.remoteUrl) copy.remoteUrl = c.remoteUrl;
  return copy;
}

std::vector<std::string> ChunkMetadata::tableSchema() {
  return {"id TEXT PRIMARY KEY",        "chunk_name TEXT NOT NULL",
          "manifest_id TEXT NOT NULL",  "size INTEGER NOT NULL",
          "chunk_index INTEGER NOT NULL", "created_time TEXT NOT NULL",
          "chunk_hash TEXT",            "download_status TEXT DEFAULT 'PENDING'",
          "upload_status TEXT DEFAULT 'PENDING'", "remote_url TEXT"};
}

RowValues ChunkMetadata::toDatabaseValues() const {
  return {{"id", id},
          {"manifest_id", manifestId},
          {"chunk_name", chunkName},
          {"size", size},
          {"chunk_index", index},
          {"created_time", iso8601Seconds(createdTime)},
          {"chunk_hash", textOrNull(chunkHash)},
          {"download_status", std::string(rawValue(downloadStatus))},
          {"upload_status", std::string(rawValue(uploadStatus))},
          {"remote_url", textOrNull(remoteUrl)}};
}

ChunkMetadata ChunkMetadata::fromDatabaseRow(const Row& row) {
  ChunkMetadata c;
  c.id = rowRequiredText(row, "id");
  c.chunkName = rowRequiredText(row, "chunk_name");
  c.manifestId = rowRequiredText(row, "manifest_id");
  c.index = requiredInteger(row, "chunk_index");
  c.size = requiredInteger(row, "size");
  c.createdTime = requiredSeconds(row, "created_time");
  c.chunkHash = rowOptionalText(row, "chunk_hash");
  c.remoteUrl = rowOptionalText(row, "remote_url");
  c.downloadStatus = fromRaw<ChunkDownloadStatus>(rowOptionalText(row, "download_status").value_or("PENDING"))
                         .value_or(ChunkDownloadStatus::pending);
  c.uploadStatus = fromRaw<ChunkUploadStatus>(rowOptionalText(row, "upload_status").value_or("PENDING"))
                       .value_or(ChunkUploadStatus::pending);
  return c;
}

Json ChunkMetadata::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.put("manifestId", manifestId);
  w.put("chunkName", chunkName);
  w.put("size", size);
  w.put("index", index);
  w.putDate("createdTime", createdTime);
  w.putIfPresent("chunkHash", chunkHash);
  w.putRaw("downloadStatus", downloadStatus);
  w.putRaw("uploadStatus", uploadStatus);
  w.putIfPresent("remoteUrl", remoteUrl);
  return w.take();
}

ChunkMetadata ChunkMetadata::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "ChunkMetadata");
  ChunkMetadata c;
  c.id = r.text("id");
  c.manifestId = r.text("manifestId");
  c.chunkName = r.text("chunkName");
  c.size = r.integer("size");
  c.index = r.integer("index");
  c.createdTime = r.date("createdTime");
  c.chunkHash = r.optionalText("chunkHash");
  c.downloadStatus = r.rawEnum<ChunkDownloadStatus>("downloadStatus");
  c.uploadStatus = r.rawEnum<ChunkUploadStatus>("uploadStatus");
  c.remoteUrl = r.optionalText("remoteUrl");
  return c;
}

DecoyChunk DecoyChunk::updated(const Changes& c) const {
  DecoyChunk copy = *this;
  if (c.chunkName) copy.chunkName = *c.chunkName;
  if (c.size) copy.size = *c.size;
  if (c.index) copy.index = *c.index;
  return copy;
}

std::vector<std::string> DecoyChunk::tableSchema() {
  return {"id TEXT PRIMARY KEY",       "manifest_id TEXT NOT NULL",     "chunk_name TEXT NOT NULL",
          "size INTEGER NOT NULL",     "chunk_index INTEGER NOT NULL",  "created_time TEXT NOT NULL"};
}

RowValues DecoyChunk::toDatabaseValues() const {
  return {{"id", id},       {"manifest_id", manifestId}, {"chunk_name", chunkName},
          {"size", size},   {"chunk_index", index},      {"created_time", iso8601Seconds(createdTime)}};
}

DecoyChunk DecoyChunk::fromDatabaseRow(const Row& row) {
  DecoyChunk c;
  c.id = rowRequiredText(row, "id");
  c.manifestId = rowRequiredText(row, "manifest_id");
  c.chunkName = rowRequiredText(row, "chunk_name");
  c.size = requiredInteger(row, "size");
  c.index = requiredInteger(row, "chunk_index");
  c.createdTime = requiredSeconds(row, "created_time");
  return c;
}

Json DecoyChunk::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.put("manifestId", manifestId);
  w.put("chunkName", chunkName);
  w.put("size", size);
  w.put("index", index);
  w.putDate("createdTime", createdTime);
  return w.take();
}

DecoyChunk DecoyChunk::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "DecoyChunk");
  return {r.text("id"), r.text("manifestId"), r.text("chunkName"), r.integer("size"), r.integer("index"),
          r.date("createdTime")};
}

}  // namespace ob
