#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"
#include "OBi18n/Runners/I18nRunners.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Keys/L10nKeyGenerator.h"
#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/JSONFormatDetection.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::i18n {

int runL10nKeys(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: ombrix run l10n-keys INPUT [OUTPUT]\n");
    return 2;
  }
  const std::filesystem::path input = args[0];
  const auto bytes = platform::readWholeFile(input);
  if (!bytes) {
    std::fprintf(stderr, "l10n-keys: cannot read %s\n", input.c_str());
    return 1;
  }
  try {
    const bool csv = text::lowerCased(input.extension().string()) == ".csv";
    const auto result = csv ? CSVTranslationParser().parse(*bytes) : parseDetectedJSON(*bytes, "en");
    if (args.size() == 2) {
      L10nKeyGenerator::generateAndSave(result, args[1]);
    } else {
      L10nKeyGenerator::printGenerated(result);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "l10n-keys: %s\n", localizedDescriptionOf(e).c_str());
    return 1;
  }
}

}  // namespace ob::i18n

namespace ob::i18n {

int runL10nSync(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "usage: l10n-sync URL LANG\n";
    return 2;
  }
  ManualMainQueue main;
  L10nS3SyncOptions options;
  options.mainQueue = &main;
  auto sync = L10nS3Sync::create(args[0], args[1], options);
  std::atomic<bool> done{false};
  sync->loadAsync([&] { done = true; });
  // This command is its own main loop: run the main-queue work until the start has ended.
  while (!done) {
    if (main.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto state = sync->state();
  static const char* names[] = {"idle", "loading", "ready", "updating", "error"};
  std::cout << "state: " << names[static_cast<int>(state.kind())];
  if (!state.message().empty()) std::cout << " (" << state.message() << ")";
  std::cout << "\nkeys: " << sync->keyCount() << "\nlanguages:";
  for (const auto& code : sync->availableLanguages()) std::cout << ' ' << code;
  std::cout << '\n';
  return state.isReady() ? 0 : 1;
}

}  // namespace ob::i18n
