#include "OBCore/Utilities/GeneratorUtils.h"

#include <algorithm>
#include <stdexcept>

#include <date/date.h>
#include <openssl/rand.h>

#include "OBCore/Utilities/DateUtils.h"

namespace ob {

nlohmann::json GeneratorUtils::generateMessageSignature(const std::string& vaultId) {
  return {{"vault_id", vaultId}, {"time", DateUtils::getCurrentDate()}};
}

nlohmann::json GeneratorUtils::generateMessageSignature(const std::string& vaultId,
                                                        std::chrono::system_clock::time_point time) {
  return {{"vault_id", vaultId}, {"time", DateUtils::toISO8601UTCString(time)}};
}

Bytes GeneratorUtils::generateRandomBytes(long count) {
  if (count < 0) throw std::invalid_argument("generateRandomBytes: negative count");
  Bytes out(static_cast<std::size_t>(count));
  for (std::size_t done = 0; done < out.size();) {
    const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, 1 << 20));
    if (RAND_bytes(out.data() + done, chunk) != 1) throw std::runtime_error("random generator failed");
    done += static_cast<std::size_t>(chunk);
  }
  return out;
}

std::chrono::system_clock::time_point GeneratorUtils::GOLIVEDATE() {
  using namespace date;
  return sys_days{2025_y / October / 24} + std::chrono::hours(22);
}

}  // namespace ob
