#pragma once

#include <cstdint>
#include <vector>

#include "carrier/GroupRule.h"

class CCarrierFile;

// The residues of every sample of a carrier, kept after the carrier itself is
// dropped. Reading a record needs nothing else, so retrieval swaps the picture
// for this (a byte per sample) before the key derivation takes its memory.
class CResidueSnapshot {
public:
    explicit CResidueSnapshot(const CCarrierFile& carrier);

    uint32_t GetSampleCount() const { return static_cast<uint32_t>(m_residues.size()); }
    uint8_t GetSampleResidue(uint32_t nSample) const { return m_residues[nSample]; }
    CGroupRule GetGroupRule() const { return m_rule; }

private:
    CGroupRule m_rule;
    std::vector<uint8_t> m_residues;
};
