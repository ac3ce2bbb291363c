#pragma once
// One-shot BLAKE3 (plain hashing mode, 32 bytes) and the BLAKE3 digest of a local file read
// incrementally. Stateless; any thread. The file digest holds at most two buffers of the given
// size whatever the file's size, never writes, and leaves no file open and no hasher behind.

#include <cstdint>
#include <filesystem>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct BLAKE3CBindgen {
  BLAKE3CBindgen() = delete;
  static constexpr std::size_t digestSize = 32;

  static Bytes hash(ByteView data);

  /// The digest of the file's content, equal to `hash` of the whole content. Raises
  /// `invalidInput` for a buffer size below 1 (before the file is opened), for a path where
  /// nothing exists, for a file that cannot be opened and for a read that fails.
  static Bytes streaming(const std::filesystem::path& file, std::int64_t bufferSize);
};

}  // namespace ob
