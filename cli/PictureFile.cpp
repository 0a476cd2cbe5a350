#include "PictureFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <QString>
#include <cstdio>
#include <optional>

#include "CliErrors.h"
#include "ImagePass.h"
#include "base/ByteStream.h"
#include "base/Messages.h"

namespace {

// Qt's image plug-ins and the libraries under them tell of a broken file on
// standard error themselves ("libpng error: ..."); the command says it once,
// in its own words, so their lines are dropped while a picture is decoded.
class CQuietImagePlugins {
public:
    CQuietImagePlugins()
        : m_previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {
        std::fflush(stderr);
        m_nSavedError = dup(STDERR_FILENO);
        const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_nSavedError >= 0 && nNull >= 0) dup2(nNull, STDERR_FILENO);
        if (nNull >= 0) close(nNull);
    }
    ~CQuietImagePlugins() {
        if (m_nSavedError >= 0) {
            dup2(m_nSavedError, STDERR_FILENO);
            close(m_nSavedError);
        }
        qInstallMessageHandler(m_previous);
    }
    CQuietImagePlugins(const CQuietImagePlugins&) = delete;
    CQuietImagePlugins& operator=(const CQuietImagePlugins&) = delete;

private:
    QtMessageHandler m_previous;
    int m_nSavedError = -1;
};

}  // namespace

bool IsJpegFile(const std::string& strPath) {
    CByteStream stream(strPath, CByteStream::EMode::Read);
    uint8_t bytes[2] = {0, 0};
    for (uint8_t& byte : bytes) {
        if (stream.IsAtEnd()) return false;
        byte = stream.ReadByte();
    }
    return bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// Decoded whole, as the image pass would: a file that only starts like a
// picture is no picture.
bool IsPictureFile(const std::string& strPath) {
    const CQuietImagePlugins quiet;
    QImageReader reader(QFile::decodeName(strPath.c_str()));
    return !reader.read().isNull();
}

std::string ReencodeAsJpeg(const std::string& strImage, const std::string& strOutput, int nQuality) {
    const CQuietImagePlugins quiet;
    const std::optional<QString> failure = PrepareOutputImage(QFile::decodeName(strImage.c_str()),
                                                              QFile::decodeName(strOutput.c_str()), nQuality);
    if (!failure) return strOutput;
    if (IsNotAPictureFailure(*failure))
        throw CCommandFailure(Messages::kFormatNotSupported, strImage, "unreadable-picture", "",
                              Messages::kNotAPictureHint);
    // A damaged picture is the picture's fault, as libjpeg's words on a JPEG are.
    throw CCommandFailure(failure->toLocal8Bit().toStdString(), strImage,
                          failure->startsWith(QLatin1String(kLoadImageFailed)) ? "unreadable-picture" : "io");
}
