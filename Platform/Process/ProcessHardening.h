#pragma once
// Start-up hardening shared by both programs (the application and the File Provider extension
// call it first thing in main): key material in this process must reach no core dump and no
// other process of the same user through ptrace or /proc/<pid>/mem.
//
// The process is made non-dumpable (PR_SET_DUMPABLE 0) and its core-file limit set to zero.
// Builds with assertions enabled (debugging builds) skip this when OMBRIX_ALLOW_DEBUGGING is
// "1", so a debugger can attach; release builds ignore the variable.

#include "Platform/Environment/Environment.h"

namespace ob::platform {

/// Hardens the calling process; false (with the reason on stderr) when the kernel refused.
bool hardenProcess(const Environment& env = ProcessEnvironment::shared());

/// True when the process may still be dumped or traced by its user.
bool isProcessDumpable();

}  // namespace ob::platform
