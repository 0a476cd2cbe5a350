/*
 * Copies what it needs during construction and keeps no reference to the carrier.
 */
#include "carrier/ResidueSnapshot.h"

#include "carrier/CarrierFile.h"

CResidueSnapshot::CResidueSnapshot(const CCarrierFile& carrier)
    : m_rule(carrier.GetGroupRule()), m_residues(carrier.CopyResidues()),
      m_conspicuous(carrier.CopyConspicuous()) {}
