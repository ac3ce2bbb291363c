#include "OBCore/Foundation/Bytes.h"

#include <gtest/gtest.h>

using namespace ob;

TEST(Bytes, ConstantTimeEqualsComparesContentAndLength) {
  const Bytes a{1, 2, 3};
  EXPECT_TRUE(constantTimeEquals(a, Bytes{1, 2, 3}));
  EXPECT_FALSE(constantTimeEquals(a, Bytes{1, 2, 4}));
  EXPECT_FALSE(constantTimeEquals(a, Bytes{1, 2}));
  EXPECT_TRUE(constantTimeEquals(Bytes{}, Bytes{}));
}

TEST(Bytes, SecureBytesGrowsWithoutLosingContent) {
  SecureBytes key(3, 0xAB);
  for (int i = 0; i < 1000; ++i) key.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(key[0], 0xAB);
  EXPECT_EQ(key[3 + 999], static_cast<std::uint8_t>(999));
}
