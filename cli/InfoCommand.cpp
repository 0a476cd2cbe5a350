#include "InfoCommand.h"

#include <memory>
#include <vector>

#include "carrier/JpegCarrier.h"
#include "ops/Capacity.h"
#include "ops/EngineException.h"
#include "ops/Messages.h"
#include "record/BitBuffer.h"
#include "record/Payload.h"

namespace {

std::string FactorsOf(const CJpegCarrier::SComponent& component) {
    return std::to_string(component.nHorizontalSampling) + "x" + std::to_string(component.nVerticalSampling);
}

// The usual J:a:b name when the chroma components are sampled once per MCU;
// anything else is told by its factors.
std::string SamplingName(const CJpegCarrier& carrier, const std::vector<std::string>& factors) {
    const int nComponents = carrier.GetComponentCount();
    if (nComponents == 1) return "greyscale";
    bool bChromaOnce = nComponents == 3;
    for (int i = 1; i < nComponents && bChromaOnce; ++i)
        bChromaOnce = FactorsOf(carrier.GetComponent(i)) == "1x1";
    if (bChromaOnce) {
        static const std::pair<const char*, const char*> kNames[] = {{"1x1", "4:4:4"}, {"2x1", "4:2:2"},
                                                                     {"2x2", "4:2:0"}, {"1x2", "4:4:0"},
                                                                     {"4x1", "4:1:1"}, {"4x2", "4:1:0"}};
        for (const auto& [pszFactors, pszName] : kNames) {
            if (factors[0] == pszFactors) return pszName;
        }
    }
    std::string strName;
    for (const std::string& strFactors : factors) strName += (strName.empty() ? "" : " ") + strFactors;
    return strName;
}

std::string WithThousands(uint64_t nValue) {
    const std::string strDigits = std::to_string(nValue);
    std::string strText;
    for (size_t i = 0; i < strDigits.size(); ++i) {
        if (i > 0 && (strDigits.size() - i) % 3 == 0) strText += ',';
        strText += strDigits[i];
    }
    return strText;
}

}  // namespace

CInfoCommand::CInfoCommand() : CCommand("info", "Tell a JPEG picture's size, samples and capacity") {}

void CInfoCommand::AddOptions(CLI::App& command) {
    command.add_option("IMAGE", m_strImage, "The JPEG file")->required()->type_name("FILE");
    command
        .add_option("--message-name", m_strMessageName,
                    "The file name the message would be stored under (default: stdin)")
        ->type_name("NAME");
}

void CInfoCommand::Execute(CReport& report) {
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(m_strImage);
    const auto* pJpeg = dynamic_cast<const CJpegCarrier*>(pCarrier.get());
    if (pJpeg == nullptr) throw CEngineException(Messages::kFormatNotSupported);
    ReportPicture(report, *pJpeg);
    ReportCapacity(report, *pJpeg);
}

void CInfoCommand::ReportPicture(CReport& report, const CJpegCarrier& carrier) const {
    std::vector<std::string> factors;
    for (int i = 0; i < carrier.GetComponentCount(); ++i)
        factors.push_back(FactorsOf(carrier.GetComponent(i)));
    const std::string strSampling = SamplingName(carrier, factors);
    std::string strFactors;
    for (const std::string& strEach : factors) strFactors += (strFactors.empty() ? "" : ", ") + strEach;

    report.Set("width", carrier.GetImageWidth());
    report.Set("height", carrier.GetImageHeight());
    report.Set("components", carrier.GetComponentCount());
    report.Set("sampling", strSampling);
    report.Set("component_sampling", factors);
    report.Set("samples", carrier.GetSampleCount());

    report.Say("Picture:   " + std::to_string(carrier.GetImageWidth()) + " x " +
               std::to_string(carrier.GetImageHeight()) + " pixels, " +
               std::to_string(carrier.GetComponentCount()) +
               (carrier.GetComponentCount() == 1 ? " component" : " components") + ", sampling " +
               strSampling + " (" + strFactors + ")");
    report.Say("Samples:   " + WithThousands(carrier.GetSampleCount()) + " nonzero coefficients");
}

// Each group of samples carries the bits of one symbol; a partial group
// carries nothing.
void CInfoCommand::ReportCapacity(CReport& report, const CJpegCarrier& carrier) const {
    const uint64_t nGroups = carrier.GetSampleCount() / carrier.m_nGroupSize;
    const uint64_t nBits = nGroups * CBitBuffer(carrier.m_nModulus).GetBitsPerSymbol();
    const std::string strName = CPayload::FileNameOf(m_strMessageName);
    const uint64_t nBytes = LargestMessageThatFits(nBits, strName.size());
    report.Set("capacity_bits", nBits);
    report.Set("capacity_bytes", nBytes);
    report.Set("message_name", strName);

    report.Say("Capacity:  " + WithThousands(nBits) + " record bits (one per group of " +
               std::to_string(carrier.m_nGroupSize) + " samples)");
    if (nBytes == 0) {
        report.Say("           no message is sure to fit");
        return;
    }
    report.Say("           a message of up to " + WithThousands(nBytes) + " bytes surely fits (stored as \"" +
               strName + "\");");
    report.Say("           typed text compresses, so a longer text usually fits too.");
}
