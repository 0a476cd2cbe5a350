#pragma once

#include <cstdint>
#include <string>

#include "ops/Capacity.h"

// A message's raw size decides nothing about whether it fits: text shrinks to
// a fraction, a file of zeros to almost nothing, random bytes not at all. Only
// compressing it tells, and building the real record holds the whole message
// in memory several times over. This trial compresses the file a piece at a
// time exactly as the record's content would be compressed and stops as soon
// as what has come out already cannot fit, so a message far too large is
// refused after reading a little more than the carrier holds.
//
// Call before building the record (before the password is even asked): it
// raises Messages::kCarrierTooSmall when the record surely cannot fit
// nAvailableRecordBits, the stream's texts when the file cannot be read, and
// returns otherwise. Returning promises nothing: the real record decides,
// since the trial cannot know the message's checksum in advance. It refuses
// only past a margin, so it never refuses a message that would fit.
void CheckMessageMayFit(const std::string& strMessagePath, uint64_t nAvailableRecordBits);

// The trial's zlib stream length for the whole file, or the first length
// past nStopAfter when it stops there: for tests that compare the trial with
// the record it stands for.
uint64_t TrialCompressedLength(const std::string& strMessagePath, uint64_t nStopAfter = UINT64_MAX);

// The bits of the record a hide of this message file builds, exactly: the
// record is built as hiding builds it, short of the password, which changes
// its bits but not their number. The whole message is held in memory, so this
// is for messages that are there already (typed text), to be refused before
// the password is asked.
uint64_t RecordBitsOfMessage(const std::string& strMessagePath, ERecordKind kind);
