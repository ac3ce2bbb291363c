#pragma once
// Runners of the localisation kit offered by `ombrix run`.
#include <string>
#include <vector>

namespace ob::i18n {

/// `l10n-keys INPUT [OUTPUT]`: reads a translation CSV (by its ".csv" extension) or JSON file
/// and writes the key-constant header to OUTPUT, or prints it. 0 on success.
int runL10nKeys(const std::vector<std::string>& args);

/// `l10n-sync URL LANG`: one start of the remote translation sync against URL for LANG;
/// prints the state, the key count and the server's languages. 0 when ready.
int runL10nSync(const std::vector<std::string>& args);

}  // namespace ob::i18n
