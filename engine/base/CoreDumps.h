#pragma once

#include <cstddef>

// A core dump or a memory image holds whatever the process held: the
// password, the key and the message in the clear. Both programs call
// KeepSecretsOutOfCoreDumps first thing in main.

// Marks the process not dumpable (no core file, no ptrace by the same user,
// /proc/PID/mem closed to others) and sets the core limit to 0. A debug
// build leaves both alone when MURVANE_KEEP_CORE_DUMPS is set, for whoever
// debugs a crash on purpose.
void KeepSecretsOutOfCoreDumps();

// Leaves the whole pages within [pData, pData + nSize) out of any core dump
// that is still taken (a debug build, a process dumped by the kernel on a
// debugger's request). Only worth it for buffers of many pages.
void ExcludeFromCoreDumps(void* pData, size_t nSize) noexcept;
