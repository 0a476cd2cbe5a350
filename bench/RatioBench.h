#pragma once

#include <string>
#include <vector>

class CTempDir;

// The performance ratios the engine is judged by, each measured side by side
// with its yardstick in child processes (murvane-perf, and murvane-perf-cheap
// whose key derivation is Argon2id's cheapest): per photo, a 1 KiB hide and
// retrieve against the matching jpegtran and a coefficient read; the key
// derivation against libsodium's crypto_pwhash at the same limits; and per
// photo a full-capacity hide and retrieve, with the peak memory of the real
// ones. Each ratio is printed with its target and whether it is met.
//
// With no photos, generated 9 MP, 24 MP and dense 24 MP pictures are used and
// the full-capacity rows run on the dense one; given photos are copied into
// dir first (their folders are left alone) and each gets every row. nRuns
// paired runs per ratio; medians are printed. Returns false when a probe is
// missing or a photo cannot be read.
bool RunRatioTable(const std::vector<std::string>& photos, int nRuns, const CTempDir& dir);
