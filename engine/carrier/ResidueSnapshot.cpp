#include "carrier/ResidueSnapshot.h"

#include "carrier/CarrierFile.h"

CResidueSnapshot::CResidueSnapshot(const CCarrierFile& carrier)
    : m_rule(carrier.GetGroupRule()), m_residues(carrier.GetSampleCount()) {
    for (uint32_t i = 0; i < m_residues.size(); ++i) m_residues[i] = carrier.GetSampleResidue(i);
}
