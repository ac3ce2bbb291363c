#include "Platform/Secrets/SoftwareEnclaveKey.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>

#include <memory>

namespace ob::platform {

namespace {

constexpr std::size_t kPointSize = 65;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct KdfFree { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

[[noreturn]] void fail(const std::string& what) {
  const unsigned long code = ERR_get_error();
  std::string detail;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    detail = std::string(": ") + buf;
  }
  ERR_clear_error();
  throw SoftwareEnclaveError(what + detail);
}

Pkey generateP256() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) fail("P-256 key generation failed");
  return key;
}

Pkey privateFromDer(ByteView der) {
  const unsigned char* p = der.data();
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  if (!key) fail("stored key is not a private key");
  return key;
}

Pkey publicFromDer(ByteView der) {
  const unsigned char* p = der.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) fail("not a public key");
  return key;
}

Bytes encodedPoint(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const size_t n = EVP_PKEY_get1_encoded_public_key(key, &out);
  if (n == 0 || !out) fail("cannot encode public key");
  Bytes point(out, out + n);
  OPENSSL_free(out);
  return point;
}

Pkey publicFromPoint(ByteView point) {
  Pkey key(EVP_PKEY_new());
  if (!key || EVP_PKEY_copy_parameters(key.get(), generateP256().get()) != 1 ||
      EVP_PKEY_set1_encoded_public_key(key.get(), point.data(), point.size()) != 1)
    fail("ephemeral key is not a P-256 point");
  return key;
}

SecureBytes ecdh(EVP_PKEY* priv, EVP_PKEY* peer) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    fail("key agreement failed");
  SecureBytes secret(len);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1) fail("key agreement failed");
  secret.resize(len);
  return secret;
}

SecureBytes x963(ByteView secret, ByteView sharedInfo, std::size_t length) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "X963KDF", nullptr));
  if (!kdf) fail("X9.63 KDF unavailable");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(sharedInfo.data()),
                                        sharedInfo.size()),
      OSSL_PARAM_construct_end()};
  SecureBytes out(length);
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) fail("X9.63 KDF failed");
  return out;
}

}  // namespace

SoftwareEnclaveKey::SoftwareEnclaveKey(SecretStore& store, std::function<std::string()> accessGroup, std::string tag)
    : store_(store), accessGroup_(std::move(accessGroup)), tag_(std::move(tag)) {}

SecretQuery SoftwareEnclaveKey::query(bool withGroup) const {
  SecretQuery q{tag_, tag_, std::nullopt};
  if (withGroup && accessGroup_) {
    auto group = accessGroup_();
    if (!group.empty()) q.accessGroup = std::move(group);
  }
  return q;
}

std::optional<SecureBytes> SoftwareEnclaveKey::readPrivateKey() {
  auto item = store_.read(query(true));
  if (!item) return std::nullopt;
  return std::move(item->data);
}

std::optional<SecureBytes> SoftwareEnclaveKey::loadPrivateKey() {
  try {
    return readPrivateKey();
  } catch (const SecretStoreError&) {
    return std::nullopt;
  }
}

void SoftwareEnclaveKey::probe() {
  generateP256();
  if (!store_.isAvailable()) throw SoftwareEnclaveError("the secret store that keeps the key is not reachable");
}

bool SoftwareEnclaveKey::exists() { return loadPrivateKey().has_value(); }

void SoftwareEnclaveKey::create() {
  const auto der = generatePrivateKeyDer();
  try {
    store_.add(query(true), der, SecretAttributes{"afterFirstUnlockThisDeviceOnly", "privateKeyUsage"});
  } catch (const SecretStoreError& e) {
    throw SoftwareEnclaveError(std::string("cannot keep the key: ") + e.what());
  }
}

std::optional<Bytes> SoftwareEnclaveKey::encrypt(ByteView plaintext) {
  auto der = loadPrivateKey();
  if (!der) return std::nullopt;
  return wrap(publicKeyDerOf(*der), plaintext);
}

std::optional<SecureBytes> SoftwareEnclaveKey::decrypt(ByteView blob) {
  auto der = readPrivateKey();
  if (!der) return std::nullopt;
  return unwrap(*der, blob);
}

void SoftwareEnclaveKey::remove() {
  try {
    store_.remove(query(false));
  } catch (const SecretStoreError&) {
  }
}

SecureBytes SoftwareEnclaveKey::generatePrivateKeyDer() {
  auto key = generateP256();
  unsigned char* out = nullptr;
  const int n = i2d_PrivateKey(key.get(), &out);
  if (n <= 0 || !out) fail("cannot encode the private key");
  SecureBytes der(out, out + n);
  OPENSSL_clear_free(out, static_cast<size_t>(n));
  return der;
}

Bytes SoftwareEnclaveKey::publicKeyDerOf(ByteView privateKeyDer) {
  auto key = privateFromDer(privateKeyDer);
  unsigned char* out = nullptr;
  const int n = i2d_PUBKEY(key.get(), &out);
  if (n <= 0 || !out) fail("cannot encode the public key");
  Bytes der(out, out + n);
  OPENSSL_free(out);
  return der;
}

Bytes SoftwareEnclaveKey::wrap(ByteView publicKeyDer, ByteView plaintext) {
  auto recipient = publicFromDer(publicKeyDer);
  auto ephemeral = generateP256();
  const Bytes point = encodedPoint(ephemeral.get());
  if (point.size() != kPointSize) fail("unexpected point encoding");
  const auto secret = ecdh(ephemeral.get(), recipient.get());
  const auto km = x963(secret, point, kKeySize + kNonceSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(point);
  out.resize(kPointSize + plaintext.size() + kTagSize);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, km.data(), km.data() + kKeySize) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kPointSize, &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kPointSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kPointSize + plaintext.size()) != 1)
    fail("encryption failed");
  return out;
}

SecureBytes SoftwareEnclaveKey::unwrap(ByteView privateKeyDer, ByteView blob) {
  if (blob.size() < kPointSize + kTagSize || blob[0] != 0x04)
    throw SoftwareEnclaveError("the blob is not wrapped with this key scheme");
  auto priv = privateFromDer(privateKeyDer);
  auto peer = publicFromPoint(blob.first(kPointSize));
  const auto secret = ecdh(priv.get(), peer.get());
  const auto km = x963(secret, blob.first(kPointSize), kKeySize + kNonceSize);
  const std::size_t ctLen = blob.size() - kPointSize - kTagSize;
  SecureBytes plain(ctLen);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  Bytes tag(blob.end() - kTagSize, blob.end());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, km.data(), km.data() + kKeySize) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, blob.data() + kPointSize, static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
    fail("decryption failed");
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &fin) != 1) {
    ERR_clear_error();
    throw SoftwareEnclaveError("the blob does not open with this key (authentication failed)");
  }
  return plain;
}

}  // namespace ob::platform
