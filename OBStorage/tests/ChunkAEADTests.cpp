#include <gtest/gtest.h>

#include <algorithm>

#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"

namespace ob {
namespace {

using Code = LibQuarnCBindgenError::Code;

Bytes key32(std::uint8_t seed = 1) {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

template <class F>
Code errorOf(F&& f) {
  try {
    f();
  } catch (const LibQuarnCBindgenError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no LibQuarnCBindgenError";
  return Code::unknownError;
}

TEST(ChunkAEAD, SealsWithTheChunkNameAndOpensOnlyUnderIt) {
  const Bytes plain = toBytes(view("chunk content \x01\x02"));
  const std::string name = chunkName("m1", 2);
  const Bytes a = ChunkAEAD::encrypt(plain, key32(), name);
  const Bytes b = ChunkAEAD::encrypt(plain, key32(), name);
  ASSERT_EQ(a.size(), plain.size() + 28);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12));
  EXPECT_EQ(toBytes(ChunkAEAD::decrypt(a, key32(), name)), plain);
  EXPECT_EQ(toBytes(ChunkAEAD::decrypt(b, key32(), name)), plain);
  EXPECT_EQ(ChunkAEAD::aad(name), toBytes(view("m1_chunk_2")));

  // The name is bound: by standard AES-GCM with the name as additional data.
  EXPECT_EQ(toBytes(AESCBindgen::decrypt(a, key32(), view(name))), plain);
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decrypt(a, key32(), "m1_chunk_3"); }), Code::decryptionFailed);
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decrypt(a, key32(2), name); }), Code::decryptionFailed);
}

TEST(ChunkAEAD, OpensTheOlderFormWithoutAdditionalData) {
  const Bytes plain = toBytes(view("legacy chunk"));
  const Bytes legacy = AESCBindgen::encrypt(plain, key32());
  EXPECT_EQ(toBytes(ChunkAEAD::decrypt(legacy, key32(), "m1_chunk_0")), plain);
  EXPECT_EQ(toBytes(ChunkAEAD::decrypt(legacy, key32(), "any other name")), plain);
  EXPECT_EQ(toBytes(ChunkAEAD::decrypt(legacy, key32(), "")), plain);
  // Sealed under the empty name: opens at once.
  EXPECT_EQ(toBytes(ChunkAEAD::decrypt(ChunkAEAD::encrypt(plain, key32(), ""), key32(), "")), plain);
}

TEST(ChunkAEAD, DamageAndBadArguments) {
  const Bytes plain(100, 0x5a);
  const Bytes sealed = ChunkAEAD::encrypt(plain, key32(), "c");
  for (size_t pos : {size_t{0}, size_t{11}, size_t{12}, size_t{60}, sealed.size() - 16, sealed.size() - 1}) {
    Bytes damaged = sealed;
    damaged[pos] ^= 0x01;
    EXPECT_EQ(errorOf([&] { ChunkAEAD::decrypt(damaged, key32(), "c"); }), Code::decryptionFailed) << pos;
  }
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decrypt(Bytes(27), key32(), "c"); }), Code::invalidInput);
  for (size_t n : {size_t{16}, size_t{31}}) {
    EXPECT_EQ(errorOf([&] { ChunkAEAD::encrypt(plain, Bytes(n, 1), "c"); }), Code::invalidKey);
    EXPECT_EQ(errorOf([&] { ChunkAEAD::decrypt(sealed, Bytes(n, 1), "c"); }), Code::invalidKey);
  }
  // An empty chunk seals to the bare nonce and tag.
  EXPECT_EQ(ChunkAEAD::encrypt({}, key32(), "c").size(), 28u);
  EXPECT_TRUE(ChunkAEAD::decrypt(ChunkAEAD::encrypt({}, key32(), "c"), key32(), "c").empty());
}

// ---- Opening and sealing into kept buffers ----

bool all(const Bytes& b, std::size_t from, std::size_t to, std::uint8_t value) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                     [&](std::uint8_t x) { return x == value; });
}

// One kept buffer serves chunks of several sizes in turn: each sealing opens with the
// allocating form under the name as additional data, and each opening matches it.
TEST(ChunkAEADInto, KeptBuffersMatchTheAllocatingForms) {
  Bytes sealedBuf(5000 + 28), plainBuf(5000);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{5000}, std::size_t{17}}) {
    SCOPED_TRACE(size);
    Bytes plain(size);
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + size);
    const std::string name = chunkName("m9", static_cast<std::int64_t>(size));
    const std::size_t n = ChunkAEAD::encryptInto(plain, key32(), name, sealedBuf);
    ASSERT_EQ(n, size + 28);
    const ByteView sealed(sealedBuf.data(), n);
    EXPECT_EQ(toBytes(AESCBindgen::decrypt(sealed, key32(), view(name))), plain);
    EXPECT_EQ(toBytes(ChunkAEAD::decrypt(sealed, key32(), name)), plain);
    EXPECT_EQ(ChunkAEAD::decryptInto(sealed, key32(), name, plainBuf), size);
    EXPECT_EQ(Bytes(plainBuf.begin(), plainBuf.begin() + static_cast<std::ptrdiff_t>(size)), plain);
    // And the allocating sealing opens into the kept buffer.
    EXPECT_EQ(ChunkAEAD::decryptInto(ChunkAEAD::encrypt(plain, key32(), name), key32(), name, plainBuf), size);
    EXPECT_EQ(Bytes(plainBuf.begin(), plainBuf.begin() + static_cast<std::ptrdiff_t>(size)), plain);
  }
}

TEST(ChunkAEADInto, OlderFormRetriedWithoutNameOnlyOnTagMismatch) {
  const Bytes plain = toBytes(view("legacy chunk bytes"));
  const Bytes legacy = AESCBindgen::encrypt(plain, key32());
  Bytes out(64, 0xEE);
  EXPECT_EQ(ChunkAEAD::decryptInto(legacy, key32(), "m1_chunk_0", out), plain.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(plain.size())), plain);
  EXPECT_TRUE(all(out, plain.size(), out.size(), 0xEE));

  // Neither form verifies: refused, and no plaintext left where it would have gone.
  const Bytes sealed = ChunkAEAD::encrypt(plain, key32(), "m1_chunk_0");
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decryptInto(sealed, key32(), "m1_chunk_1", out); }), Code::decryptionFailed);
  EXPECT_TRUE(all(out, 0, plain.size(), 0));
  EXPECT_TRUE(all(out, plain.size(), out.size(), 0xEE));
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decryptInto(sealed, key32(2), "m1_chunk_0", out); }), Code::decryptionFailed);
  EXPECT_TRUE(all(out, 0, plain.size(), 0));

  // Refusals other than a tag mismatch are not retried, and write nothing.
  std::fill(out.begin(), out.end(), 0xEE);
  Bytes small(plain.size() - 1, 0xEE);
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decryptInto(legacy, key32(), "m1_chunk_0", small); }), Code::bufferTooSmall);
  EXPECT_TRUE(all(small, 0, small.size(), 0xEE));
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decryptInto(Bytes(27), key32(), "c", out); }), Code::invalidInput);
  EXPECT_EQ(errorOf([&] { ChunkAEAD::decryptInto(legacy, Bytes(31, 1), "c", out); }), Code::invalidKey);
  EXPECT_TRUE(all(out, 0, out.size(), 0xEE));
  Bytes shortSeal(plain.size() + 27, 0xEE);
  EXPECT_EQ(errorOf([&] { ChunkAEAD::encryptInto(plain, key32(), "c", shortSeal); }), Code::bufferTooSmall);
  EXPECT_TRUE(all(shortSeal, 0, shortSeal.size(), 0xEE));
}

}  // namespace
}  // namespace ob
