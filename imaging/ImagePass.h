#pragma once

#include <QString>
#include <optional>

// The JPEG quality both programs encode a picture at before hiding in it,
// unless the user asks for another.
inline constexpr int kReencodeQuality = 92;

// Decodes the picture at strInput (any format Qt's image plug-ins read) and
// writes it anew at strOutput in the format that strOutput's extension names,
// JPEG at least, with the encoder's defaults unless nQuality (0-100) is given.
// The output is written beside its path and renamed over it only when whole,
// so a failure leaves a file already there as it was. Metadata is not carried
// over; an orientation tag is applied to the pixels first, since the new file
// will not carry it.
//
// Returns nothing on success, else the text to show the user:
// "GetExporterFilter failed:\n%x - %s", "Load image failed:\n%x - %s" or
// "Save image failed:\n%x - %s", with Qt's error code in lower-case hex and
// its error text. A file that ends before its picture does is damaged: what
// is missing would be encoded blank, so it fails to load with
// kPictureEndsEarly as the text.
inline constexpr char kPictureEndsEarly[] =
    "The picture is damaged: the file ends before the picture does. Choose an undamaged copy.";
// The start of the failure text for a file that could not be decoded as a
// picture, or that is damaged; the other failures are about writing.
inline constexpr char kLoadImageFailed[] = "Load image failed";

std::optional<QString> PrepareOutputImage(const QString& strInput, const QString& strOutput,
                                          int nQuality = -1);

// Whether a failure PrepareOutputImage returned says that the input is no
// picture at all, rather than a damaged one or an output that could not be
// written.
bool IsNotAPictureFailure(const QString& strFailure);
