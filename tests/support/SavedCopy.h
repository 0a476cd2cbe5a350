#pragma once

#include <cstdint>
#include <vector>

// The file the carrier writes for a picture it has read and left unchanged;
// with bStripMetadata, as --strip-metadata writes it.
std::vector<uint8_t> SavedCopy(const std::vector<uint8_t>& picture, bool bStripMetadata = false);
