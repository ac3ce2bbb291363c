#include "crypto/LibQuarn/KDFCBindgen.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

std::size_t requireLength(std::int64_t length) {
  if (length < 1) throw LibQuarnCBindgenError(LibQuarnCBindgenError::Code::invalidInput);
  return static_cast<std::size_t>(length);
}

// An absent value passes as a null address with length 0; a present one, empty or not, as a
// valid address.
const std::uint8_t* optionalIn(const std::optional<ByteView>& v) { return v ? corecall::in(*v) : nullptr; }
std::size_t optionalSize(const std::optional<ByteView>& v) { return v ? v->size() : 0; }

// Lengths the core refuses anyway (status -4) are refused here too, before a buffer of that
// size is allocated.
void requireAtMost(std::size_t length, std::uint64_t limit) {
  if (length > limit) throw LibQuarnCBindgenError(LibQuarnCBindgenError::Code::encryptionFailed);
}

template <class Fn>
SecureBytes hkdf(Fn fn, std::size_t hashLength, ByteView ikm, const std::optional<ByteView>& salt,
                 const std::optional<ByteView>& info, std::int64_t length) {
  const std::size_t n = requireLength(length);
  requireAtMost(n, 255 * hashLength);
  SecureBytes output(n, 0);
  checkStatus(fn(corecall::in(ikm), ikm.size(), optionalIn(salt), optionalSize(salt), optionalIn(info),
                 optionalSize(info), output.size(), output.data()));
  return output;
}

}  // namespace

SecureBytes KDFCBindgen::hkdfSHA256(ByteView ikm, std::optional<ByteView> salt, std::optional<ByteView> info,
                                    std::int64_t length) {
  return hkdf(libquarn_hkdf_sha256, 32, ikm, salt, info, length);
}

SecureBytes KDFCBindgen::hkdfSHA512(ByteView ikm, std::optional<ByteView> salt, std::optional<ByteView> info,
                                    std::int64_t length) {
  return hkdf(libquarn_hkdf_sha512, 64, ikm, salt, info, length);
}

SecureBytes KDFCBindgen::derivePassword(ByteView password, ByteView salt, std::int64_t length) {
  const std::size_t n = requireLength(length);
  requireAtMost(n, 0xFFFFFFFFull);
  SecureBytes output(n, 0);
  checkStatus(libquarn_argon2_derive_key(corecall::in(password), password.size(), corecall::in(salt), salt.size(),
                                         output.size(), output.data()));
  return output;
}

}  // namespace ob
