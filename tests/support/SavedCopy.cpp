/*
 * Passes a picture through the carrier's load and save by way of two files in a temporary folder,
 * which goes when the function returns.
 */
#include "support/SavedCopy.h"

#include <memory>

#include "carrier/CarrierFile.h"
#include "support/TempDir.h"

std::vector<uint8_t> SavedCopy(const std::vector<uint8_t>& picture, bool bStripMetadata) {
    const CTempDir dir;
    WriteFileBytes(dir.Path("in.jpg"), picture);
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(dir.Path("in.jpg"));
    if (bStripMetadata) pCarrier->StripMetadata();
    pCarrier->SaveTo(dir.Path("out.jpg"));
    return ReadFileBytes(dir.Path("out.jpg"));
}
