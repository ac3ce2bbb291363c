#pragma once
// Enumerations carried by manifest rows, each stored and coded as its raw text.

#include "OBStorage/Records/RawEnum.h"

namespace ob {

enum class FileStatus { pending, active, deleted };
enum class FileType { file, directory };
enum class FileManifestPullStatus { none, waiting, pulled, error, integrityFailed };
enum class FileDecorationState { none, encrypting, waitingSync, syncing, error };

inline bool isDirectory(FileType t) { return t == FileType::directory; }
inline bool isFile(FileType t) { return t == FileType::file; }

template <>
struct RawCases<FileStatus> {
  static constexpr std::array<std::pair<FileStatus, std::string_view>, 3> cases{
      {{FileStatus::pending, "pending"}, {FileStatus::active, "active"}, {FileStatus::deleted, "deleted"}}};
};
template <>
struct RawCases<FileType> {
  static constexpr std::array<std::pair<FileType, std::string_view>, 2> cases{
      {{FileType::file, "file"}, {FileType::directory, "directory"}}};
};
template <>
struct RawCases<FileManifestPullStatus> {
  static constexpr std::array<std::pair<FileManifestPullStatus, std::string_view>, 5> cases{
      {{FileManifestPullStatus::none, "NONE"},
       {FileManifestPullStatus::waiting, "WAITING"},
       {FileManifestPullStatus::pulled, "PULLED"},
       {FileManifestPullStatus::error, "ERROR"},
       {FileManifestPullStatus::integrityFailed, "INTEGRITY_FAILED"}}};
};
template <>
struct RawCases<FileDecorationState> {
  static constexpr std::array<std::pair<FileDecorationState, std::string_view>, 5> cases{
      {{FileDecorationState::none, "NONE"},
       {FileDecorationState::encrypting, "ENCRYPTING"},
       {FileDecorationState::waitingSync, "WAITING_SYNC"},
       {FileDecorationState::syncing, "SYNCING"},
       {FileDecorationState::error, "ERROR"}}};
};

}  // namespace ob
