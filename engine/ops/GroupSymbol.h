#pragma once

#include <cstdint>

class CBitBuffer;
class CCarrierFile;
class CResidueSnapshot;
class CSampleOrder;

// The symbol group nGroup carries: the residues of the n samples at selection
// positions nGroup * n to nGroup * n + n - 1, summed modulo m. Retrieval reads
// the record this way, and the hide checks what it wrote the same way. The
// caller has made sure those positions exist.
uint8_t ReadGroupSymbol(const CCarrierFile& carrier, CSampleOrder& order, uint32_t nGroup);

// The symbols of nGroups groups from nFirstGroup on, appended to symbols in
// turn: the same symbols as ReadGroupSymbol gives one at a time, read with
// the order's positions fetched a batch at a time, so that a walk over a
// whole record at full capacity costs little beyond its memory accesses.
void AppendGroupSymbols(const CCarrierFile& carrier, CSampleOrder& order, uint32_t nFirstGroup,
                        uint32_t nGroups, CBitBuffer& symbols);
// The same from the residues alone, once the carrier is gone.
void AppendGroupSymbols(const CResidueSnapshot& residues, CSampleOrder& order, uint32_t nFirstGroup,
                        uint32_t nGroups, CBitBuffer& symbols);
