#include "crypto/LibQuarn/HMACCBindgen.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

Bytes HMACCBindgen::sha256(ByteView key, ByteView message) {
  Bytes mac(32, 0);
  checkStatus(libquarn_hmac_sha256(corecall::in(key), key.size(), corecall::in(message), message.size(), mac.data()));
  return mac;
}

Bytes HMACCBindgen::sha512(ByteView key, ByteView message) {
  Bytes mac(64, 0);
  checkStatus(libquarn_hmac_sha512(corecall::in(key), key.size(), corecall::in(message), message.size(), mac.data()));
  return mac;
}

}  // namespace ob
