/*
 * Opens the file for reading, accepts it only when its detected format is JPEG, and moves the open
 * stream into the carrier that the caller receives.
 */
#include <memory>
#include <string>
#include <utility>

#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"

std::unique_ptr<CCarrierFile> OpenCarrierFile(const std::string& strPath, CJpegBlockWatcher* pWatcher) {
    auto pStream = std::make_unique<CByteStream>(strPath, CByteStream::EMode::Read);
    if (DetectCarrierFormat(*pStream) != carrierFormatJpeg) {
        pStream.reset();
        throw CEngineException(Messages::kFormatNotSupported);
    }
    return std::make_unique<CJpegCarrier>(std::move(pStream), pWatcher);
}
