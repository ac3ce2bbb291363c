#pragma once
// Console runners of the vault file header: a demonstration and five format tests. They print
// to the given stream (standard output by default), never fail, and go on after an error.
#include <cstdio>
#include <functional>
#include <optional>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

struct VaultFormatDemo {
  static void runDemo(std::FILE* out = stdout);
};

struct VaultFormatTest {
  static void runAllTests(std::FILE* out = stdout);
};

/// The example file the runners use; replaceable for tests (nullptr: the facade's).
void setVaultFileExampleSource(std::function<std::optional<Bytes>()> source);

}  // namespace ob::security
