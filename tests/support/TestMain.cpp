// The main of every GoogleTest program: the tests run confined to a private test home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TestHome.h"

int main(int argc, char** argv) {
  ob::testing::TestHome home;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
