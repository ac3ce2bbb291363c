#pragma once
// Enumerations carried by manifest rows, each stored and coded as its raw text. The pull and
// decoration states are the core module's shared ones.

#include "OBCore/Status/SharedStatus.h"
#include "OBStorage/Records/RawEnum.h"

namespace ob {

enum class FileStatus { pending, active, deleted };
enum class FileType { file, directory };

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

}  // namespace ob
