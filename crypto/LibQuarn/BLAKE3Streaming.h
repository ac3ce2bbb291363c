#pragma once
// Incremental BLAKE3 (plain hashing mode) over the core's streaming hasher.
//
// The object owns one core hasher from creation until it is finished or destroyed; finishing
// hands the hasher to the core, which frees it, and every later use raises `invalidState`.
// The buffer size only decides when the core hashes what it gathered, never the digest.
// One user at a time; distinct objects are independent.

#include <cstdint>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

class BLAKE3Streaming {
 public:
  static constexpr std::size_t digestSize = 32;

  /// The core's default buffer of 1 MiB.
  BLAKE3Streaming();
  /// 0 hashes every segment as it arrives; a negative size or one above 64 MiB is refused
  /// with `invalidInput`.
  explicit BLAKE3Streaming(std::int64_t bufferSize);
  virtual ~BLAKE3Streaming();
  BLAKE3Streaming(const BLAKE3Streaming&) = delete;
  BLAKE3Streaming& operator=(const BLAKE3Streaming&) = delete;

  virtual void update(ByteView data);
  /// The 32-byte digest; finishes the hasher whatever the outcome.
  virtual Bytes finalize();
  /// `length` bytes of extendable output (the first 32 are the digest). A length below 1
  /// raises `invalidInput` and leaves the hasher open and unchanged.
  virtual Bytes finalize(std::int64_t length);
  /// Discards everything fed so far; the buffer size stays.
  virtual void reset();

  bool isOpen() const noexcept { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace ob
