#include "OBCore/Diagnostics/CoreDemo.h"

#include <cstdio>
#include <iostream>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Configuration/AppEnvironment.h"
#include "OBCore/Device/OBDevice.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Logging/FileLogManager.h"
#include "OBCore/Status/SharedStatus.h"
#include "OBCore/Utilities/FormatUtils.h"
#include "Platform/Bundle/BundleInfo.h"

namespace ob {

int runCoreDemo(const std::vector<std::string>&) {
  AppEnvironment::configureFromBundle();
  auto bundle = platform::BundleInfo::main();
  std::cout << "Bundle configuration: " << bundle->configPath().string() << "\n";
  AppConfiguration::printConfiguration(std::cout);
  const auto problems = AppConfiguration::validateConfiguration();
  std::cout << "Environment: " << AppEnvironment::current().displayName()
            << (AppEnvironment::isDebug() ? " (debug)" : "") << "\n\n";

  const auto& device = OBDevice::shared();
  const auto details = device.getDeviceInfo();
  std::cout << "\U0001F4BB Device:\n"
            << "   \u2022 Device ID: " << details.deviceId.value_or("(none)") << "\n"
            << "   \u2022 Model: " << (details.deviceModel.empty() ? "(unknown)" : details.deviceModel) << "\n"
            << "   \u2022 OS version: " << details.osVersion << "\n"
            << "   \u2022 Name: " << details.deviceName << "\n"
            << "   \u2022 Sync status text: " << statusText(VaultDisplayStatus::completed) << "\n\n";

  // Logging is switched on for this run only; the user's stored choice is put back.
  auto& log = Log();
  const bool wasEnabled = log.enableLogger();
  auto& files = FileLogManager::shared();
  files.setup(AppConfiguration::appGroupIdentifier());
  files.purgeAllLogsIfNeeded(AppConfiguration::appGroupIdentifier());
  log.setEnableLogger(true);
  OB_LOG_INFO(AppLogCategory::general, "[CoreDemo] core services ready on " + details.osVersion + " (" +
                                           AppEnvironment::current().displayName() + ")");
  log.setEnableLogger(wasEnabled);
  files.flush();

  const auto paths = files.sortedLogFilePaths();
  std::cout << "\U0001F4DD Logs:\n"
            << "   \u2022 Folder: " << files.logsDirectory().value_or("(none)").string() << "\n"
            << "   \u2022 Files: " << files.logFileCount() << " ("
            << ByteCountUtils::fileString(static_cast<std::int64_t>(files.totalLogSize())) << ")\n";
  if (!paths.empty()) std::cout << "   \u2022 Newest: " << paths.front() << "\n";
  std::cout << "   \u2022 System log: journalctl OB_SUBSYSTEM=com.ombrix\n";
  std::cout.flush();
  return problems.empty() && !paths.empty() ? 0 : 1;
}

}  // namespace ob
