#pragma once

#include "carrier/CarrierFile.h"
#include "matching/SampleWrites.h"

class CLoadCounts;
class CMatching;
class CRandomBits;
class CSampleGraph;

// Writes a finished matching over the graph into the carrier: every matched edge exchanges the values
// of its two samples, which leaves the carrier's multiset of values as it was; every exposed group
// moves one sample to a nearest value with the residue it wants. With EEmbedding::SameClass that
// move prefers a sample of a class that is not conspicuous and is paired with the opposite move of
// a sample outside the record, so the histogram of every class stays as it was. Afterwards every
// group of the graph carries its symbol.
// tieBreaks chooses between two equally near values of a single change.
// pLoadCounts, where the carrier's load kept them, speeds the compensation's
// search for partners.
CApplyCounts ApplyChanges(CCarrierFile& carrier, const CSampleGraph& graph, const CMatching& matching,
                          CRandomBits& tieBreaks, const CLoadCounts* pLoadCounts = nullptr);
