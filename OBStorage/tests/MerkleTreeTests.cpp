#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Integrity/MerkleTree.h"

namespace ob {
namespace {

// Expected values were computed outside this code base with the b3sum tool (BLAKE3 1.2) over
// the same byte strings: leaf i = b3(le32(i) || "chunk-i content"), parent = b3(l || r), an
// odd level pairing its last hash with itself.
std::vector<Bytes> leaves(size_t n) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < n; ++i) {
    const std::string content = "chunk-" + std::to_string(i) + " content";
    out.push_back(MerkleTree::hashChunkData(view(content), static_cast<std::int64_t>(i)));
  }
  return out;
}

TEST(MerkleTree, LeafHashesBindTheIndex) {
  const auto l = leaves(5);
  EXPECT_EQ(hexEncodedString(l[0]), "d87483d365658aac92372c7b1b2c561788ba3ba1d522e8d4048144e312576084");
  EXPECT_EQ(hexEncodedString(l[1]), "b8aff64826fb7c8262cbcfb0a6c017068df9d4ca2412637e312c8ee5d2fae6d1");
  EXPECT_EQ(hexEncodedString(l[4]), "b1bf1d1ad12a42ff40e350071e2a02a94d1f21c954119c91eb4a7c6028f7416f");
  // Index 256 is written little-endian: 00 01 00 00.
  EXPECT_EQ(MerkleTree::hashChunk(view("x"), 256), "c19f88849332bce5caa4a351de26b6d817a9086ca3e0845ddb9af4bcb9090034");
  // The same bytes at another position give another leaf.
  EXPECT_NE(MerkleTree::hashChunk(view("chunk-0 content"), 1), hexEncodedString(l[0]));
}

TEST(MerkleTree, RootsOfOneTwoThreeAndFiveLeaves) {
  const auto l = leaves(5);
  const std::pair<size_t, const char*> cases[] = {
      {1, "d87483d365658aac92372c7b1b2c561788ba3ba1d522e8d4048144e312576084"},
      {2, "69fddf73c182787852f044f4caae4f781574239815b76595ac29a380b63fd3a8"},
      {3, "74c5107f15443d09b3794e9c922056c89a7c5de56b088143ce076879adde3c3b"},
      {5, "ee5930adce0b74be21dd58506e83097485f75197a58d2087b961dd3729280ab1"},
  };
  for (const auto& [n, expected] : cases) {
    const std::vector<Bytes> first(l.begin(), l.begin() + static_cast<long>(n));
    EXPECT_EQ(MerkleTree::computeRoot(first), expected) << n;
    std::vector<std::string> hex;
    for (const auto& h : first) hex.push_back(hexEncodedString(h));
    EXPECT_EQ(MerkleTree::computeRootFromHexStrings(hex), expected) << n;
  }
  // Swapping two chunks changes the root.
  const std::vector<Bytes> swapped{MerkleTree::hashChunkData(view("chunk-1 content"), 0),
                                   MerkleTree::hashChunkData(view("chunk-0 content"), 1)};
  EXPECT_NE(MerkleTree::computeRoot(swapped), cases[1].second);
}

TEST(MerkleTree, StreamingHasherMatchesOneShotLeaf) {
  auto hasher = MerkleTree::createStreamingHasher(3);
  hasher->update(view("chunk-3 "));
  hasher->update(view("content"));
  EXPECT_EQ(hexEncodedString(hasher->finalize()), "f1e270b69fb33de1a52eb5c41b4f3faa5f09848b7035f143aa58f2ff4d3abe93");
}

TEST(MerkleTree, EdgeInputsAndErrors) {
  try {
    MerkleTree::computeRootData({});
    FAIL();
  } catch (const IntegrityError& e) {
    EXPECT_EQ(e.code(), IntegrityError::Code::emptyChunkList);
    EXPECT_EQ(e.localizedDescription(), "Cannot compute Merkle root for empty chunk list");
  }
  EXPECT_EQ(MerkleTree::computeRoot({Bytes{}}), "");
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{4294967296}}) {
    try {
      MerkleTree::hashChunkData(view("x"), bad);
      ADD_FAILURE() << bad;
    } catch (const IntegrityError& e) {
      EXPECT_EQ(e.code(), IntegrityError::Code::hashComputationFailed);
    }
  }
  EXPECT_NO_THROW(MerkleTree::hashChunkData(view("x"), 4294967295));
  EXPECT_EQ(MerkleTree::computeRootFromHexStrings({"ABCD"}), "abcd");
  EXPECT_EQ(MerkleTree::computeRootFromHexStrings({"abc"}), "ab");
  try {
    MerkleTree::computeRootFromHexStrings({"zz"});
    FAIL();
  } catch (const IntegrityError& e) {
    EXPECT_EQ(e.code(), IntegrityError::Code::hashComputationFailed);
    EXPECT_EQ(e.localizedDescription(), "Hash computation failed: Invalid hex string in chunk hashes");
  }
}

TEST(IntegrityError, Descriptions) {
  EXPECT_EQ(IntegrityError::merkleRootMismatch("0123456789abcdef0123", "ff").localizedDescription(),
            "File Merkle root mismatch - expected: 0123456789abcdef..., got: ff...");
  EXPECT_EQ(IntegrityError::chunkHashMismatch(7, "aa", "bb").localizedDescription(),
            "Chunk 7 integrity check failed - expected: aa..., got: bb...");
  EXPECT_EQ(IntegrityError::chunkMissing(2).localizedDescription(), "Chunk 2 is missing");
  EXPECT_EQ(IntegrityError::chunkOrderInvalid().localizedDescription(),
            "Chunk order is invalid - indices must be sequential starting from 0");
}

}  // namespace
}  // namespace ob
