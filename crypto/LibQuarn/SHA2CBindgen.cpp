#include "crypto/LibQuarn/SHA2CBindgen.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

Bytes SHA256CBindgen::hash(ByteView data) {
  Bytes digest(digestSize, 0);
  checkStatus(libquarn_sha256_hash(corecall::in(data), data.size(), digest.data()));
  return digest;
}

Bytes SHA512CBindgen::hash(ByteView data) {
  Bytes digest(digestSize, 0);
  checkStatus(libquarn_sha512_hash(corecall::in(data), data.size(), digest.data()));
  return digest;
}

}  // namespace ob
