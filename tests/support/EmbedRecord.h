#pragma once

#include <cstdint>
#include <string>

#include "record/BitBuffer.h"

// Records the hide operation would never write (an old version, a damaged
// body, a later version), put into a picture for the reading side to meet.

// Writes the record into the JPEG at strPath by hand, without the matching:
// every group whose parity is wrong gets its first sample moved one step.
// The groups follow the public order, or with an order key a sealed record's.
void EmbedRecordDirectly(const std::string& strPath, const CBitBuffer& record,
                         const uint8_t* pOrderKey = nullptr);

// The record of strMessage stored as strFileName under strPassword in the
// given record version (0 to 2).
CBitBuffer BuildTestRecord(uint16_t nVersion, const std::string& strPassword, const std::string& strFileName,
                           const std::string& strMessage);
