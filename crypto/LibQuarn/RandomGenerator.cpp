#include "crypto/LibQuarn/RandomGenerator.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

std::size_t requirePositive(std::int64_t n) {
  if (n < 1) throw LibQuarnCBindgenError(LibQuarnCBindgenError::Code::invalidInput);
  return static_cast<std::size_t>(n);
}

template <class Out, class Fn>
Out drawBytes(Fn fn, std::int64_t length) {
  Out buffer(requirePositive(length), 0);
  checkStatus(fn(buffer.size(), buffer.data()));
  return buffer;
}

}  // namespace

SecureBytes SecureRandom::generateBytes(std::int64_t length) {
  return drawBytes<SecureBytes>(libquarn_random_generate_bytes, length);
}

Bytes SecureRandom::generateNonce(std::int64_t length) {
  return drawBytes<Bytes>(libquarn_random_generate_bytes, length);
}

SecureBytes SecureRandom::generateKey(std::int64_t length) {
  return drawBytes<SecureBytes>(libquarn_random_generate_key, length);
}

Bytes SecureRandom::generateSalt() {
  Bytes salt(32, 0);
  checkStatus(libquarn_random_generate_salt(salt.data()));
  return salt;
}

std::uint32_t SecureRandom::generateUInt32() {
  std::uint32_t value = 0;
  checkStatus(libquarn_random_generate_u32(&value));
  return value;
}

std::uint64_t SecureRandom::generateUInt64() {
  std::uint64_t value = 0;
  checkStatus(libquarn_random_generate_u64(&value));
  return value;
}

std::vector<std::uint32_t> SecureRandom::generateUInt32(std::int64_t count) {
  std::vector<std::uint32_t> values(requirePositive(count), 0);
  checkStatus(libquarn_random_generate_u32_array(values.size(), values.data()));
  return values;
}

std::vector<std::uint64_t> SecureRandom::generateUInt64(std::int64_t count) {
  std::vector<std::uint64_t> values(requirePositive(count), 0);
  checkStatus(libquarn_random_generate_u64_array(values.size(), values.data()));
  return values;
}

}  // namespace ob
