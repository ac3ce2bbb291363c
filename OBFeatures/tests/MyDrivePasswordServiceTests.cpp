#include <gtest/gtest.h>

#include <regex>

#include "OBFeatures/Auth/MyDrivePasswordService.h"

namespace ob::features {
namespace {

// Fixtures from `openssl kdf -keylen 32 -kdfopt digest:SHA512 -kdfopt key:user-123
// -kdfopt hexsalt:<64 zero bytes> -kdfopt info:<label> HKDF`.
TEST(MyDrivePasswordServiceTest, LabelsAndPasswordsArePinned) {
  EXPECT_EQ(std::string(MyDrivePasswordService::MyDriveKdfInfo().begin(), MyDrivePasswordService::MyDriveKdfInfo().end()),
            "my-drive-password");
  EXPECT_EQ(MyDrivePasswordService::MyDriveKdfInfo().size(), 17u);
  EXPECT_EQ(MyDrivePasswordService::DriveShareKdfInfo().size(), 28u);
  EXPECT_EQ(MyDrivePasswordService::generatePassword("user-123", MyDrivePasswordService::MyDriveKdfInfo()),
            "a6310014cfc63ac465ecfa71266f6ec597673db39ec1b6e49998c15312b66966");
  EXPECT_EQ(MyDrivePasswordService::generatePassword("user-123", MyDrivePasswordService::DriveShareKdfInfo()),
            "7d471b222a12b520ca5930290126d2142e4a7489b8bca42f26edf355599ebab9");
}

TEST(MyDrivePasswordServiceTest, DriveNames) {
  const auto a = MyDrivePasswordService::generateDriveName();
  const auto b = MyDrivePasswordService::generateDriveName();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 47u);
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(My Drive \([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\))")));
}

}  // namespace
}  // namespace ob::features
