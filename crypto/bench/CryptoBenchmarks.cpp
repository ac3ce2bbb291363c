// Crypto core benchmarks: AES-256-GCM through the core next to raw libcrypto EVP, Ed25519,
// BLAKE3 (best kernel and portable), Argon2id at the system's parameters, ML-KEM-768 and
// ML-DSA-65.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "crypto/core/blake3_impl.h"
#include "crypto/core/quarn.h"
#include "crypto/core/quarn_mldsa.h"
#include "crypto/core/quarn_mlkem.h"

namespace {

std::vector<std::uint8_t> filled(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

const std::uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void AesGcmSealCore(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plain = filled(n);
  std::vector<std::uint8_t> out(n + 28);
  for (auto _ : state) {
    std::size_t len = out.size();
    if (libquarn_aes_encrypt(plain.data(), n, kKey, out.data(), &len) != LIBQUARN_OK)
      state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// What a caller of libcrypto writes by hand for the same sealed message: fresh nonce,
// context, key set-up, encryption, tag.
void AesGcmSealRawEvp(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plain = filled(n);
  std::vector<std::uint8_t> out(n + 28);
  for (auto _ : state) {
    RAND_bytes(out.data(), 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, out.data());
    EVP_EncryptUpdate(ctx, out.data() + 12, &len, plain.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + 12 + n, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + n);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void AesGcmOpenCore(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plain = filled(n);
  std::vector<std::uint8_t> sealed(n + 28), out(n);
  std::size_t sealedLen = sealed.size();
  libquarn_aes_encrypt(plain.data(), n, kKey, sealed.data(), &sealedLen);
  for (auto _ : state) {
    std::size_t len = out.size();
    if (libquarn_aes_decrypt(sealed.data(), sealedLen, kKey, out.data(), &len) != LIBQUARN_OK)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The same opening written by hand against libcrypto: context, key set-up, decryption
// straight into the output, tag check.
void AesGcmOpenRawEvp(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plain = filled(n);
  std::vector<std::uint8_t> sealed(n + 28), out(n);
  std::size_t sealedLen = sealed.size();
  libquarn_aes_encrypt(plain.data(), n, kKey, sealed.data(), &sealedLen);
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    std::uint8_t tail[16];
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, sealed.data());
    EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data() + 12, static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + 12 + n);
    if (EVP_DecryptFinal_ex(ctx, tail, &len) != 1) state.SkipWithError("open failed");
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void AesGcmStreamCore(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plain = filled(n);
  std::vector<std::uint8_t> out(n);
  const std::uint8_t nonce[12] = {};
  std::uint8_t tag[16];
  for (auto _ : state) {
    libquarn_aes_ctx* ctx = libquarn_aes_encrypt_init(kKey, nonce, nullptr, 0);
    for (std::size_t pos = 0; pos < n; pos += 65536) {
      const std::size_t piece = std::min<std::size_t>(65536, n - pos);
      std::size_t len = piece;
      libquarn_aes_encrypt_update(ctx, plain.data() + pos, piece, out.data() + pos, &len);
    }
    libquarn_aes_encrypt_final(ctx, tag, nullptr, nullptr);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(AesGcmSealCore)->Arg(4096)->Arg(1 << 20);
BENCHMARK(AesGcmSealRawEvp)->Arg(4096)->Arg(1 << 20);
BENCHMARK(AesGcmOpenCore)->Arg(4096)->Arg(1 << 20);
BENCHMARK(AesGcmOpenRawEvp)->Arg(4096)->Arg(1 << 20);
BENCHMARK(AesGcmStreamCore)->Arg(1 << 20);

void Ed25519Sign(benchmark::State& state) {
  std::uint8_t pk[32], sk[32], sig[64];
  libquarn_ed25519_generate_keypair(pk, sk);
  const auto msg = filled(64);
  for (auto _ : state) {
    libquarn_ed25519_sign(msg.data(), msg.size(), sk, sig);
    benchmark::DoNotOptimize(sig);
  }
}

void Ed25519Verify(benchmark::State& state) {
  std::uint8_t pk[32], sk[32], sig[64];
  libquarn_ed25519_generate_keypair(pk, sk);
  const auto msg = filled(64);
  libquarn_ed25519_sign(msg.data(), msg.size(), sk, sig);
  for (auto _ : state) {
    int32_t valid = 0;
    libquarn_ed25519_verify(msg.data(), msg.size(), sig, pk, &valid);
    if (valid != 1) state.SkipWithError("signature did not verify");
  }
}

BENCHMARK(Ed25519Sign);
BENCHMARK(Ed25519Verify);

void Blake3Hash(benchmark::State& state) {
  const auto data = filled(1 << 20);
  std::uint8_t digest[32];
  for (auto _ : state) {
    libquarn_blake3_hash(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Blake3HashPortable(benchmark::State& state) {
  const auto data = filled(1 << 20);
  std::uint8_t digest[32];
  for (auto _ : state) {
    ob::quarn::blake3::Hasher h(ob::quarn::blake3::Backend::portable);
    h.update(data.data(), data.size());
    h.finalize(digest, sizeof digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(Blake3Hash);
BENCHMARK(Blake3HashPortable);

void Argon2idDerive(benchmark::State& state) {
  const char password[] = "correct horse battery staple";
  const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::uint8_t key[32];
  for (auto _ : state) {
    libquarn_argon2_derive_key(reinterpret_cast<const std::uint8_t*>(password), sizeof password - 1,
                               salt, sizeof salt, sizeof key, key);
    benchmark::DoNotOptimize(key);
  }
}

BENCHMARK(Argon2idDerive)->Unit(benchmark::kMillisecond)->Iterations(5);

void MlKem768KeyGen(benchmark::State& state) {
  std::vector<std::uint8_t> pk(LIBQUARN_MLKEM768_PUBLIC_KEY_BYTES),
      sk(LIBQUARN_MLKEM768_PRIVATE_KEY_BYTES);
  for (auto _ : state) {
    libquarn_mlkem768_generate_keypair(pk.data(), sk.data());
    benchmark::DoNotOptimize(pk.data());
  }
}

void MlKem768Encapsulate(benchmark::State& state) {
  std::vector<std::uint8_t> pk(LIBQUARN_MLKEM768_PUBLIC_KEY_BYTES),
      sk(LIBQUARN_MLKEM768_PRIVATE_KEY_BYTES);
  std::vector<std::uint8_t> ct(LIBQUARN_MLKEM768_CIPHERTEXT_BYTES);
  std::uint8_t ss[32];
  libquarn_mlkem768_generate_keypair(pk.data(), sk.data());
  for (auto _ : state) {
    if (libquarn_mlkem768_encapsulate(pk.data(), ct.data(), ss) != LIBQUARN_OK)
      state.SkipWithError("encapsulation failed");
    benchmark::DoNotOptimize(ss);
  }
}

void MlKem768Decapsulate(benchmark::State& state) {
  std::vector<std::uint8_t> pk(LIBQUARN_MLKEM768_PUBLIC_KEY_BYTES),
      sk(LIBQUARN_MLKEM768_PRIVATE_KEY_BYTES);
  std::vector<std::uint8_t> ct(LIBQUARN_MLKEM768_CIPHERTEXT_BYTES);
  std::uint8_t ss[32], ss2[32];
  libquarn_mlkem768_generate_keypair(pk.data(), sk.data());
  libquarn_mlkem768_encapsulate(pk.data(), ct.data(), ss);
  for (auto _ : state) {
    libquarn_mlkem768_decapsulate(ct.data(), sk.data(), ss2);
    benchmark::DoNotOptimize(ss2);
  }
}

BENCHMARK(MlKem768KeyGen);
BENCHMARK(MlKem768Encapsulate);
BENCHMARK(MlKem768Decapsulate);

void MlDsa65Sign(benchmark::State& state) {
  std::vector<std::uint8_t> pk(LIBQUARN_MLDSA65_PUBLIC_KEY_BYTES),
      sk(LIBQUARN_MLDSA65_PRIVATE_KEY_BYTES);
  std::vector<std::uint8_t> sig(LIBQUARN_MLDSA65_SIGNATURE_BYTES);
  libquarn_mldsa65_generate_keypair(pk.data(), sk.data());
  const auto msg = filled(64);
  for (auto _ : state) {
    std::uint64_t sigLen = 0;
    libquarn_mldsa65_sign(msg.data(), msg.size(), sk.data(), sig.data(), &sigLen);
    benchmark::DoNotOptimize(sig.data());
  }
}

void MlDsa65Verify(benchmark::State& state) {
  std::vector<std::uint8_t> pk(LIBQUARN_MLDSA65_PUBLIC_KEY_BYTES),
      sk(LIBQUARN_MLDSA65_PRIVATE_KEY_BYTES);
  std::vector<std::uint8_t> sig(LIBQUARN_MLDSA65_SIGNATURE_BYTES);
  libquarn_mldsa65_generate_keypair(pk.data(), sk.data());
  const auto msg = filled(64);
  std::uint64_t sigLen = 0;
  libquarn_mldsa65_sign(msg.data(), msg.size(), sk.data(), sig.data(), &sigLen);
  for (auto _ : state) {
    int32_t valid = 0;
    libquarn_mldsa65_verify(msg.data(), msg.size(), sig.data(), sigLen, pk.data(), &valid);
    if (valid != 1) state.SkipWithError("signature did not verify");
  }
}

BENCHMARK(MlDsa65Sign);
BENCHMARK(MlDsa65Verify);

}  // namespace

BENCHMARK_MAIN();
