#pragma once

#include <cstdint>

class CCarrierFile;
class CResidueSnapshot;
class CSampleOrder;

// The symbol group nGroup carries: the residues of the n samples at selection
// positions nGroup * n to nGroup * n + n - 1, summed modulo m. Retrieval reads
// the record this way, and the hide checks what it wrote the same way. The
// caller has made sure those positions exist.
uint8_t ReadGroupSymbol(const CCarrierFile& carrier, CSampleOrder& order, uint32_t nGroup);
// The same from the residues alone, once the carrier is gone.
uint8_t ReadGroupSymbol(const CResidueSnapshot& residues, CSampleOrder& order, uint32_t nGroup);
