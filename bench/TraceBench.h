#pragma once

#include <string>
#include <vector>

class CTempDir;

// Hides a third of each photo's capacity twice, the earlier way
// (EEmbedding::AnyPair) and the present one, and prints per photo and way
// what the hide left in the coefficients. Work files go into dir.
void RunTraceComparison(const std::vector<std::string>& photos, const CTempDir& dir);
