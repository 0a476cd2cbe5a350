/*
 * Describes a picture and tells how large a message it could take, without asking for a password
 * or writing an output picture. Execute first gets a JPEG to measure, either the user's file or a
 * re-encoded copy in a private folder, and has it described once; the Report methods then work
 * from that one description. Each figure goes to the report as a named field through Set, and the
 * lines for a reader go through Say. A damaged picture is still described, but its report ends
 * before the capacity.
 */
#include "InfoCommand.h"

#include <memory>
#include <optional>
#include <vector>

#include "CliErrors.h"
#include "ImagePass.h"
#include "PictureFile.h"
#include "PrivateFolder.h"
#include "SafeText.h"
#include "ops/Capacity.h"
#include "record/Payload.h"

namespace {

// Horizontal factor first: 2 across and 1 down gives "2x1". SamplingName compares these strings
// with its table, so the two formats have to stay alike.
std::string FactorsOf(const CPictureDescription::CSampling& sampling) {
    return std::to_string(sampling.m_nHorizontal) + "x" + std::to_string(sampling.m_nVertical);
}

// The usual J:a:b name when the chroma components are sampled once per MCU;
// anything else is told by its factors.
std::string SamplingName(const CPictureDescription& picture, const std::vector<std::string>& factors) {
    const size_t nComponents = picture.m_components.size();
    if (nComponents == 1) return "greyscale";
    // Holds only for three components whose second and third are both "1x1". It also guards
    // factors[0] below, since a picture without components never gets that far.
    bool bChromaOnce = nComponents == 3;
    for (size_t i = 1; i < nComponents && bChromaOnce; ++i) bChromaOnce = factors[i] == "1x1";
    if (bChromaOnce) {
        static const std::pair<const char*, const char*> kNames[] = {{"1x1", "4:4:4"}, {"2x1", "4:2:2"},
                                                                     {"2x2", "4:2:0"}, {"1x2", "4:4:0"},
                                                                     {"4x1", "4:1:1"}, {"4x2", "4:1:0"}};
        // Factors 2x2, 1x1, 1x1 find "2x2" and give "4:2:0". A first factor that is not in the
        // table, such as 3x1, drops out of the loop and is spelled out below.
        for (const auto& [pszFactors, pszName] : kNames) {
            if (factors[0] == pszFactors) return pszName;
        }
    }
    // Joined with spaces: 2x2, 2x1, 2x1 becomes "2x2 2x1 2x1".
    std::string strName;
    for (const std::string& strFactors : factors) strName += (strName.empty() ? "" : " ") + strFactors;
    return strName;
}

}  // namespace

CInfoCommand::CInfoCommand() : CCommand("info", "Tell a picture's size, samples and capacity") {}

void CInfoCommand::AddOptions(CLI::App& command) {
    command
        .add_option("IMAGE", m_strImage,
                    "The picture: a JPEG file, or any picture hide would re-encode first")
        ->required()
        ->type_name("FILE");
    command
        .add_option("--message-name", m_strMessageName,
                    "The file name the message would be stored under (default: stdin)")
        ->type_name("NAME");
}

// A picture of another format is told as hide would take it: encoded as a
// JPEG first, at the quality hide uses by default.
void CInfoCommand::Execute(CReport& report) {
    const bool bJpeg = ConcerningFile(m_strImage, [&] { return IsJpegFile(m_strImage); });
    // Declared outside the block below so that it lives until Execute returns: strJpeg may be a
    // path inside this folder and is still to be read.
    std::optional<CPrivateFolder> folder;
    std::string strJpeg = m_strImage;
    if (!bJpeg) {
        folder.emplace();
        strJpeg = ReencodeAsJpeg(m_strImage, folder->AddFile("image.jpg"), kReencodeQuality);
    }
    // The file concerned is the user's picture even when the one read is the temporary copy, whose
    // path the user never gave.
    const CPictureDescription picture = ConcerningFile(m_strImage, [&] { return DescribePicture(strJpeg); });
    // Set for both kinds of picture, whereas the quality field exists only when the picture was
    // re-encoded.
    report.Set("reencoded", !bJpeg);
    if (!bJpeg) {
        report.Set("quality", kReencodeQuality);
        report.Say("Format:    not a JPEG file; hide first saves it as a JPEG at quality " +
                   std::to_string(kReencodeQuality) + ", and these are that JPEG's figures");
    }
    ReportPicture(report, picture);
    if (!picture.m_strDamage.empty()) {
        // Nothing can be hidden in it, so it offers no capacity; a message
        // hidden in it before the damage may still be read.
        report.Set("damaged", picture.m_strDamage);
        report.Say("Damaged:   " + picture.m_strDamage);
        report.Say("           nothing can be hidden in it; a message hidden before may still be retrieved");
        // Leaves capacity_bits, capacity_bytes, capacity_bytes_stealth and message_name out of the
        // report altogether, rather than setting them to zero.
        return;
    }
    ReportCapacity(report, picture);
}

void CInfoCommand::ReportPicture(CReport& report, const CPictureDescription& picture) const {
    // One entry per component, in the picture's order; SamplingName indexes this list by component
    // and relies on the two having equal length.
    std::vector<std::string> factors;
    for (const CPictureDescription::CSampling& sampling : picture.m_components)
        factors.push_back(FactorsOf(sampling));
    const std::string strSampling = SamplingName(picture, factors);
    const int nComponents = static_cast<int>(picture.m_components.size());
    std::string strFactors;
    for (const std::string& strEach : factors) strFactors += (strFactors.empty() ? "" : ", ") + strEach;

    report.Set("width", picture.m_nWidth);
    report.Set("height", picture.m_nHeight);
    report.Set("components", nComponents);
    report.Set("sampling", strSampling);
    report.Set("component_sampling", factors);
    report.Set("samples", picture.m_nSamples);

    report.Say("Picture:   " + std::to_string(picture.m_nWidth) + " x " + std::to_string(picture.m_nHeight) +
               " pixels, " + std::to_string(nComponents) + (nComponents == 1 ? " component" : " components") +
               ", sampling " +
               strSampling + " (" + strFactors + ")");
    report.Say("Samples:   " + WithThousands(picture.m_nSamples) + " nonzero coefficients");
    ReportMetadata(report, picture);
}

// The segments a plain hide keeps; --strip-metadata keeps only JFIF, Adobe
// and ICC_PROFILE.
void CInfoCommand::ReportMetadata(CReport& report, const CPictureDescription& picture) const {
    nlohmann::json segments = nlohmann::json::array();
    std::string strLine;
    for (const CPictureDescription::CSegment& segment : picture.m_metadata) {
        segments.push_back({{"marker", segment.m_strMarker},
                            {"identifier", segment.m_strIdentifier},
                            {"size", segment.m_nSize}});
        // A segment with marker APP1, identifier Exif and size 512 adds "APP1 Exif (512 bytes)";
        // without an identifier the marker is followed directly by the size. The comma goes in
        // front of every entry but the first.
        strLine += (strLine.empty() ? "" : ", ") + segment.m_strMarker +
                   (segment.m_strIdentifier.empty() ? "" : " " + segment.m_strIdentifier) + " (" +
                   WithThousands(segment.m_nSize) + " bytes)";
    }
    report.Set("metadata", segments);
    report.Set("trailer_bytes", picture.m_nTrailerBytes);
    // Bytes after the picture's end are no segment, so they are missing from the metadata array
    // and have a field of their own, set even when it is 0. Only the text line lists them beside
    // the segments.
    if (picture.m_nTrailerBytes != 0)
        strLine += (strLine.empty() ? "" : ", ") + std::string("after the picture's end (") +
                   WithThousands(picture.m_nTrailerBytes) + " bytes)";
    report.Say("Metadata:  " + (strLine.empty() ? std::string("none") : strLine));
}

void CInfoCommand::ReportCapacity(CReport& report, const CPictureDescription& picture) const {
    const uint64_t nBits = picture.m_nRecordBits;
    const std::string strName = CPayload::FileNameOf(m_strMessageName);
    // The record stores the name along with the message, so the name's length counts in what fits.
    // It is measured after FileNameOf, which hide also applies to the name of a piped message.
    const uint64_t nBytes = LargestMessageThatFits(picture, strName.size());
    report.Set("capacity_bits", nBits);
    report.Set("capacity_bytes", nBytes);
    report.Set("capacity_bytes_stealth",
               LargestMessageThatFits(picture, strName.size(), ERecordKind::Stealth));
    report.Set("message_name", strName);

    report.Say("Capacity:  " + WithThousands(nBits) + " record bits (one per group of " +
               std::to_string(picture.m_nGroupSize) + " samples)");
    // Decided by the figure for the default record kind; the stealth figure appears only as a
    // field.
    if (nBytes == 0) {
        report.Say("           no message is sure to fit");
        return;
    }
    report.Say("           a message of up to " + WithThousands(nBytes) + " bytes surely fits (stored as \"" +
               strName + "\");");
    report.Say("           typed text compresses, so a longer text usually fits too.");
}
