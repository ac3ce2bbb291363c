#include "OBSecurity/Verification/HashVerificationCodeGenerator.h"

#include <set>

#include "OBSecurity/Crypto/SecurityPrimitives.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/Encoding.h"

namespace ob::security {

namespace p = primitives;

namespace {

std::string group(const std::vector<int>& digits, int groupCount, int digitsPerGroup, const std::string& separator) {
  std::string out;
  for (int g = 0; g < groupCount; ++g) {
    if (g > 0) out += separator;
    for (int d = 0; d < digitsPerGroup; ++d) out.push_back(static_cast<char>('0' + digits[g * digitsPerGroup + d]));
  }
  return out;
}

}  // namespace

Bytes HashVerificationCodeGenerator::inputBytes(const std::string& hash) {
  if (auto bytes = bytesFromHexString(hash)) return *bytes;
  return Bytes(hash.begin(), hash.end());
}

std::string HashVerificationCodeGenerator::generateSecureVerificationCode(const std::string& hash, int groupCount,
                                                                          int digitsPerGroup,
                                                                          const std::string& separator) {
  if (groupCount <= 0 || digitsPerGroup <= 0) return {};
  const std::size_t n = static_cast<std::size_t>(groupCount) * static_cast<std::size_t>(digitsPerGroup);
  std::vector<int> digits;
  digits.reserve(n);
  Bytes block = p::hmacSha256(inputBytes(hash), view(secureCodeLabel));
  while (digits.size() < n) {
    for (auto b : block) {
      if (digits.size() == n) break;
      digits.push_back(b % 10);
    }
    if (digits.size() < n) block = p::sha256(block);
  }
  return group(digits, groupCount, digitsPerGroup, separator);
}

std::string HashVerificationCodeGenerator::generateVerificationCode(const std::string& hash, int groupCount,
                                                                    int digitsPerGroup, const std::string& separator) {
  if (groupCount <= 0 || digitsPerGroup <= 0) return {};
  const std::size_t n = static_cast<std::size_t>(groupCount) * static_cast<std::size_t>(digitsPerGroup);
  const Bytes digest = p::sha256(inputBytes(hash));
  std::vector<int> digits(n);
  for (std::size_t i = 0; i < n; ++i) digits[i] = static_cast<int>((digest[i % 32] + i) % 10);
  return group(digits, groupCount, digitsPerGroup, separator);
}

std::string HashVerificationCodeGenerator::generateShortCode(const std::string& hash) {
  return generateSecureVerificationCode(hash, 2, 4, " - ");
}
std::string HashVerificationCodeGenerator::generateLongCode(const std::string& hash) {
  return generateSecureVerificationCode(hash, 6, 4, " - ");
}
bool HashVerificationCodeGenerator::verifyMatch(const std::string& hash1, const std::string& hash2) {
  return generateSecureVerificationCode(hash1, 4, 4, " - ") == generateSecureVerificationCode(hash2, 4, 4, " - ");
}

std::int64_t HashVerificationCodeGenerator::generateNumber(const std::string& hash, std::int64_t min, std::int64_t max) {
  const Bytes d = p::sha256(inputBytes(hash));
  const std::uint32_t v = static_cast<std::uint32_t>(d[0]) << 24 | static_cast<std::uint32_t>(d[1]) << 16 |
                          static_cast<std::uint32_t>(d[2]) << 8 | d[3];
  const auto range = static_cast<std::uint32_t>(max - min + 1);
  return min + static_cast<std::int64_t>(v % range);
}

std::int64_t HashVerificationCodeGenerator::secureUniform(std::int64_t min, std::int64_t max) {
  const auto range = static_cast<std::uint64_t>(max - min) + 1;
  const std::uint64_t limit = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % range);
  for (;;) {
    const auto r = p::randomBytes(4);
    const std::uint64_t v = std::uint64_t{r[0]} << 24 | std::uint64_t{r[1]} << 16 | std::uint64_t{r[2]} << 8 | r[3];
    if (v < limit) return min + static_cast<std::int64_t>(v % range);
  }
}

VerificationOptions HashVerificationCodeGenerator::generateVerificationCodeOptions(const std::string& hash) {
  VerificationOptions out;
  out.correctNumber = generateNumber(hash, 1, 999);
  std::set<std::int64_t> decoys;
  while (decoys.size() < 3) {
    const auto draw = secureUniform(1, 999);
    if (draw != out.correctNumber) decoys.insert(draw);
  }
  out.options.assign(decoys.begin(), decoys.end());
  out.options.push_back(out.correctNumber);
  for (std::size_t i = 0; i + 1 < out.options.size(); ++i) {
    const auto j = static_cast<std::size_t>(secureUniform(static_cast<std::int64_t>(i),
                                                          static_cast<std::int64_t>(out.options.size() - 1)));
    std::swap(out.options[i], out.options[j]);
  }
  return out;
}

// The facade's forms.
std::string OBSecurity::getVerificationCode(const std::string& hash) const {
  return HashVerificationCodeGenerator::generateSecureVerificationCode(hash, 4, 4, " - ");
}
std::string OBSecurity::getShortVerificationCode(const std::string& hash) const {
  return HashVerificationCodeGenerator::generateShortCode(hash);
}
std::string OBSecurity::getLongVerificationCode(const std::string& hash) const {
  return HashVerificationCodeGenerator::generateLongCode(hash);
}
VerificationOptions OBSecurity::getVerificationCodeOptions(const std::string& hash) const {
  return HashVerificationCodeGenerator::generateVerificationCodeOptions(hash);
}

}  // namespace ob::security
