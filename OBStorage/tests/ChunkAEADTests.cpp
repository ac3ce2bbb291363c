#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ob
