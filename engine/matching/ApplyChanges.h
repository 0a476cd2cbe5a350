#pragma once

#include <cstdint>

// What applying a matching changed, for the hide operation's report.
struct CApplyCounts {
    uint32_t m_nExchanges = 0;
    uint32_t m_nSingleChanges = 0;
};

class CCarrierFile;
class CMatching;

// Writes a finished matching into the carrier: every matched edge exchanges the values of its two
// samples, which leaves the carrier's multiset of values as it was; every exposed group moves one sample to
// the nearest value with the residue it wants. Afterwards every group of the graph carries its symbol.
CApplyCounts ApplyChanges(CCarrierFile& carrier, const CMatching& matching);
