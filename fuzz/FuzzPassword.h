#pragma once

// The password every fuzz target retrieves with and every seed record is
// written under: a mutation that keeps the password field intact reaches the
// body.
inline constexpr char kFuzzPassword[] = "fuzz password";
