/*
 * Reads a picture with Qt, reduces it to its pixels and writes those to another path through
 * QSaveFile. PrepareOutputImage runs the steps in order and returns the first failure as text made
 * by Failure. IsNotAPictureFailure later sorts failures by that text alone, so kLoadImageFailed
 * has to stay at its start and kPictureEndsEarly has to stay in it.
 */
#include "ImagePass.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include "PictureEnd.h"

namespace {

QString Failure(const char* pszWhat, int nCode, const QString& strText) {
    return QStringLiteral("%1:\n%2 - %3").arg(QLatin1String(pszWhat)).arg(nCode, 0, 16).arg(strText);
}

// The pixels alone: text chunks and the like that the reader attached would
// otherwise travel into the new file as comments.
QImage PixelsOnly(const QImage& image) {
    const QImage converted =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // This QImage borrows the memory of converted, which is gone when the function returns, so
    // copy() has to give the result pixels of its own.
    return QImage(converted.constBits(), converted.width(), converted.height(), converted.bytesPerLine(),
                  converted.format())
        .copy();
}

}  // namespace

std::optional<QString> PrepareOutputImage(const QString& strInput, const QString& strOutput, int nQuality) {
    if (QImageWriter::supportedImageFormats().isEmpty())
        return Failure("GetExporterFilter failed", 0, QStringLiteral("No image encoders are available"));

    QImageReader reader(strInput);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();  // known before the read, not after
    const QImage decoded = reader.read();
    if (decoded.isNull()) return Failure(kLoadImageFailed, reader.error(), reader.errorString());
    if (EndsBeforeItsPicture(strInput, format))
        return Failure(kLoadImageFailed, QImageReader::InvalidDataError, QLatin1String(kPictureEndsEarly));
    const QImage image = PixelsOnly(decoded);

    // The encoder follows the output name's extension, as the name promises.
    QSaveFile file(strOutput);
    QImageWriter writer(&file, QFileInfo(strOutput).suffix().toLatin1());
    // The default of -1 leaves the quality to the encoder.
    if (nQuality >= 0) writer.setQuality(nQuality);
    if (!file.open(QIODevice::WriteOnly))
        return Failure("Save image failed", QImageWriter::DeviceError, file.errorString());
    if (!writer.canWrite() || !writer.write(image)) {
        file.cancelWriting();
        return Failure("Save image failed", writer.error(), writer.errorString());
    }
    if (!file.commit()) return Failure("Save image failed", QImageWriter::DeviceError, file.errorString());
    return std::nullopt;
}

bool IsNotAPictureFailure(const QString& strFailure) {
    // A damaged picture's failure starts with the same words, so the second test is what tells it
    // apart.
    return strFailure.startsWith(QLatin1String(kLoadImageFailed)) &&
           !strFailure.contains(QLatin1String(kPictureEndsEarly));
}
