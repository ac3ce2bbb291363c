#include "OBVault/Format/SlotData.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "crypto/LibQuarn/Crypto.h"
#include "crypto/LibQuarn/RandomGenerator.h"

namespace ob::vault {

using security::VaultError;

namespace {

const CustomLogCategory& containerCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.obvault", "VaultManager");
  return c.get();
}

void putU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint16_t readU16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (static_cast<std::uint16_t>(b[at + 1]) << 8));
}

constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

SecureBytes secureRandomBytes(std::size_t length) {
  if (length == 0) return {};
  try {
    return SecureRandom::generateBytes(static_cast<std::int64_t>(length));
  } catch (const std::exception&) {
    // The core's source failed; ask the kernel directly, checking every call.
  }
  SecureBytes out(length);
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t n = ::getrandom(out.data() + filled, length - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// MARK: PtrBlob

std::string PtrBlob::encodeBase62(ByteView data) {
  Bytes n(data.begin(), data.end());
  std::string out;
  auto nonZero = [&] {
    for (auto b : n)
      if (b) return true;
    return false;
  };
  if (!nonZero()) return "0";
  while (nonZero()) {
    unsigned r = 0;
    for (auto& b : n) {
      unsigned acc = r * 256 + b;
      b = static_cast<std::uint8_t>(acc / 62);
      r = acc % 62;
    }
    out.insert(out.begin(), kBase62[r]);
  }
  return out;
}

PtrBlob PtrBlob::random(std::uint8_t storeType, std::uint16_t pflags, std::uint8_t ptrVersion) {
  PtrBlob p;
  p.ptrVersion = ptrVersion;
  p.storeType = storeType;
  p.pflags = pflags;
  auto bytes = secureRandomBytes(16);
  auto text = encodeBase62(bytes);
  p.pathOrUrl.assign(text.begin(), text.end());
  p.pathLen = static_cast<std::uint16_t>(p.pathOrUrl.size());
  return p;
}

PtrBlob PtrBlob::fromRemoteSlotKey(std::uint8_t storeType, std::uint16_t pflags, const std::string& remoteSlotKey,
                                   std::uint8_t ptrVersion) {
  if (remoteSlotKey.empty()) OB_LOG_WARNING(containerCategory(), "Warning: remoteSlotKey is empty.");
  PtrBlob p;
  p.ptrVersion = ptrVersion;
  p.storeType = storeType;
  p.pflags = pflags;
  Bytes input(remoteSlotKey.begin(), remoteSlotKey.end());
  Bytes derived;
  try {
    auto key = Crypto::deriveKey(input, std::nullopt, std::nullopt, 16, "hkdf-sha512");
    derived.assign(key.begin(), key.end());
  } catch (const std::exception& e) {
    OB_LOG_ERROR(containerCategory(), std::string("Failed to derive key from remoteSlotKey: ") + e.what());
    derived = input;
  }
  auto text = encodeBase62(derived);
  p.pathOrUrl.assign(text.begin(), text.end());
  p.pathLen = static_cast<std::uint16_t>(p.pathOrUrl.size());
  return p;
}

PtrBlob PtrBlob::parse(ByteView b) {
  if (b.size() < 8) throw VaultError(VaultError::Code::invalidSlotData);
  PtrBlob p;
  p.ptrVersion = b[0];
  p.storeType = b[1];
  p.pflags = readU16(b, 2);
  p.pathLen = readU16(b, 4);
  if (b.size() < 6u + p.pathLen) throw VaultError(VaultError::Code::invalidSlotData);
  p.pathOrUrl.assign(b.begin() + 6, b.begin() + 6 + p.pathLen);
  return p;
}

Bytes PtrBlob::serialize() const {
  Bytes out;
  out.reserve(6 + pathOrUrl.size());
  out.push_back(ptrVersion);
  out.push_back(storeType);
  putU16(out, pflags);
  putU16(out, pathLen);
  out.insert(out.end(), pathOrUrl.begin(), pathOrUrl.end());
  return out;
}

// MARK: SlotData

SlotData::SlotData(ByteView dbKey, std::uint16_t pad, std::optional<PtrBlob> ptr, std::uint16_t version,
                   std::optional<std::string> remoteSlotKey)
    : slotVersion(version),
      slotDBKey(dbKey.begin(), dbKey.end()),
      ptrBlob(ptr ? std::move(*ptr) : PtrBlob::random()),
      remote_slot_key(remoteSlotKey ? std::move(*remoteSlotKey) : std::string(VaultFileConstants::remoteSlotKeySize, '0')) {
  ptrLen = static_cast<std::uint16_t>(ptrBlob.serialize().size());
  if (pad != 0) {
    pad16 = pad;
  } else {
    auto content = contentLength();
    pad16 = content <= VaultFileConstants::plainRecordSize
                ? static_cast<std::uint16_t>(VaultFileConstants::plainRecordSize - content)
                : 0;
  }
}

std::size_t SlotData::contentLength() const {
  return 4 + slotDBKey.size() + ptrBlob.serialize().size() + remote_slot_key.size();
}

SlotData SlotData::forStorage(const std::string& slotId) {
  if (slotId.size() > VaultFileConstants::remoteSlotKeySize || !isValidUtf8(slotId))
    throw VaultError(VaultError::Code::invalidSlotData);
  auto key = secureRandomBytes(VaultFileConstants::slotDBKeySize);
  SlotData s(key, 0, PtrBlob::random(), VaultFileConstants::slotVersion, slotId);
  if (s.contentLength() > VaultFileConstants::plainRecordSize) throw VaultError(VaultError::Code::invalidSlotData);
  return s;
}

Bytes SlotData::serialize() const {
  Bytes out;
  out.reserve(VaultFileConstants::plainRecordSize);
  putU16(out, slotVersion);
  putU16(out, ptrLen);
  out.insert(out.end(), slotDBKey.begin(), slotDBKey.end());
  auto p = ptrBlob.serialize();
  out.insert(out.end(), p.begin(), p.end());
  if (isValidUtf8(remote_slot_key)) out.insert(out.end(), remote_slot_key.begin(), remote_slot_key.end());
  if (pad16 != 0) {
    if (paddingData && paddingData->size() == pad16) out.insert(out.end(), paddingData->begin(), paddingData->end());
    else out.insert(out.end(), pad16, 0);
  }
  return out;
}

std::string SlotData::slotName() const { return PtrBlob::encodeBase62(ptrBlob.pathOrUrl); }

Bytes SlotData::generateDummySlotBytes() {
  auto r = secureRandomBytes(VaultFileConstants::defaultRecordSize);
  return Bytes(r.begin(), r.end());
}

std::vector<SlotData> parseSlotRecord(ByteView b, const std::optional<std::string>& remoteSlotKey) {
  std::vector<SlotData> out;
  if (b.size() < VaultFileConstants::minimumRecordInput) return out;
  SlotData s;
  s.slotVersion = readU16(b, 0);
  const std::uint16_t ptrLen = readU16(b, 2);
  s.slotDBKey.assign(b.begin() + 4, b.begin() + 36);
  const std::size_t ptrEnd = 36u + ptrLen;
  if (ptrEnd > b.size()) throw VaultError(VaultError::Code::invalidSlotData);
  s.ptrBlob = PtrBlob::parse(b.subspan(36, ptrLen));
  s.ptrLen = static_cast<std::uint16_t>(s.ptrBlob.serialize().size());
  if (ptrEnd + VaultFileConstants::remoteSlotKeySize > b.size()) throw VaultError(VaultError::Code::invalidSlotData);
  std::string key(reinterpret_cast<const char*>(b.data() + ptrEnd), VaultFileConstants::remoteSlotKeySize);
  // Identifiers shorter than 24 bytes are followed by the zero padding.
  while (!key.empty() && key.back() == '\0') key.pop_back();
  if (!isValidUtf8(key) || key.find('\0') != std::string::npos) key.clear();
  const std::size_t decodedLength = key.size();
  s.remote_slot_key = remoteSlotKey ? *remoteSlotKey : key;
  const std::size_t content = 4 + s.slotDBKey.size() + s.ptrLen + decodedLength;
  s.pad16 = content <= VaultFileConstants::plainRecordSize
                ? static_cast<std::uint16_t>(VaultFileConstants::plainRecordSize - content)
                : 0;
  out.push_back(std::move(s));
  return out;
}

}  // namespace ob::vault
