#pragma once

#include <cstdint>

#include "carrier/GroupRule.h"
#include "carrier/ResidueBits.h"

class CCarrierFile;

// The residues of every sample of a carrier, kept after the carrier itself is
// dropped. Reading a record needs nothing else, so retrieval swaps the picture
// for this (two bits per sample of a JPEG) before the key derivation takes its memory.
class CResidueSnapshot {
public:
    explicit CResidueSnapshot(const CCarrierFile& carrier);

    uint32_t GetSampleCount() const { return m_residues.GetCount(); }
    uint8_t GetSampleResidue(uint32_t nSample) const { return m_residues.Get(nSample); }
    // Whether a change should never reach the sample (CopyConspicuous): a
    // sealed record of version 4 codes around those.
    bool IsConspicuous(uint32_t nSample) const { return m_conspicuous.Get(nSample) != 0; }
    uint64_t CountConspicuous() const { return m_conspicuous.CountNonzero(); }
    // Both of a sample's bits are asked for ahead of IsConspicuous and
    // GetSampleResidue.
    void Prefetch(uint32_t nSample) const {
        m_residues.Prefetch(nSample);
        m_conspicuous.Prefetch(nSample);
    }
    CGroupRule GetGroupRule() const { return m_rule; }

private:
    CGroupRule m_rule;
    CResidueBits m_residues;
    CResidueBits m_conspicuous;
};
