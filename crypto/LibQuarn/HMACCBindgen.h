#pragma once
// HMAC-SHA256 and HMAC-SHA512 (RFC 2104). Empty keys and messages are legal inputs.
// Stateless; any thread.

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct HMACCBindgen {
  HMACCBindgen() = delete;
  static Bytes sha256(ByteView key, ByteView message);  // 32 bytes
  static Bytes sha512(ByteView key, ByteView message);  // 64 bytes
};

}  // namespace ob
