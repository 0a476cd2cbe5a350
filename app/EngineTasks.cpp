#include "EngineTasks.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ImagePass.h"
#include "MessageText.h"
#include "SizeText.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"

namespace {

std::string ToLocalPath(const QString& strPath) {
    return QFile::encodeName(strPath).toStdString();
}

void WriteBytes(const std::string& strPath, const uint8_t* pBytes, size_t nCount) {
    CByteStream stream(strPath, CByteStream::EMode::Write);
    if (nCount > 0 && std::fwrite(pBytes, 1, nCount, stream.GetFile()) != nCount)
        throw CEngineException(Messages::kWriteError);
    stream.Close();
}

void Wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

}  // namespace

bool IsJpegFile(const QString& strPath) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray start = file.read(2);
    return start.size() == 2 && static_cast<uint8_t>(start[0]) == 0xFF &&
           static_cast<uint8_t>(start[1]) == 0xD8;
}

std::unique_ptr<QTemporaryDir> MakeWorkFolder() {
    auto pDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/murvane-XXXXXX"));
    if (!pDir->isValid()) throw CEngineException(Messages::kCouldNotOpen);
    return pDir;
}

SPictureFacts ReadPictureFacts(const QString& strPath) {
    SPictureFacts facts;
    std::unique_ptr<QTemporaryDir> pFolder;
    QString strJpeg = strPath;
    if (!IsJpegFile(strPath)) {
        pFolder = MakeWorkFolder();
        strJpeg = EncodeAsJpeg(strPath, *pFolder);
        facts.bReencoded = true;
    }
    const CPictureDescription picture = DescribePicture(ToLocalPath(strJpeg));
    facts.size = QSize(static_cast<int>(picture.m_nWidth), static_cast<int>(picture.m_nHeight));
    facts.nRecordBits = picture.m_nRecordBits;
    facts.nTextCapacity = LargestMessageThatFits(picture, sizeof(kStoredMessageName) - 1);
    return facts;
}

QString EncodeAsJpeg(const QString& strPicture, const QTemporaryDir& folder) {
    const QString strJpeg = folder.filePath(QStringLiteral("picture.jpg"));
    if (const std::optional<QString> failure = PrepareOutputImage(strPicture, strJpeg, kReencodeQuality))
        throw CWorkFailure({SWorkFailure::EKind::ImagePass, *failure, QString()});
    return strJpeg;
}

QString DescribeShortfall(uint64_t nRecordBits, uint64_t nAvailableBits) {
    return QStringLiteral("The message needs %1; this picture holds %2.")
        .arg(FormatBytes((nRecordBits + 7) / 8), FormatBytes(nAvailableBits / 8));
}

void HideMessage(const SHideOrder& order, const QTemporaryDir& folder, const CEngineWorker::FnSay& say) {
    const std::string strMessagePath = ToLocalPath(folder.filePath(QLatin1String(kStoredMessageName)));
    WriteBytes(strMessagePath, reinterpret_cast<const uint8_t*>(order.message.constData()),
               static_cast<size_t>(order.message.size()));
    const std::string strCarrier = ToLocalPath(order.strCarrier);

    say(QStringLiteral("Deriving the key from the password…"));
    CHideJob job;
    try {
        job.Prepare(strCarrier, strMessagePath, order.password.Get(),
                    order.bStealth ? ERecordKind::Stealth : ERecordKind::Standard);
    } catch (const CEngineException& e) {
        if (std::string_view(e.GetText()) != Messages::kCarrierTooSmall) throw;
        const uint64_t nAvailable = AvailableRecordBits(
            DescribePicture(strCarrier), order.bStealth ? ERecordKind::Stealth : ERecordKind::Standard);
        throw CWorkFailure({SWorkFailure::EKind::Engine, QString::fromUtf8(e.GetText()),
                            DescribeShortfall(job.GetStatistics().m_nRecordBits, nAvailable)});
    }
    const QString strSize = FormatBytes(static_cast<uint64_t>(order.message.size()));
    say(order.strPictureSize.isEmpty()
            ? QStringLiteral("Hiding %1…").arg(strSize)
            : QStringLiteral("Hiding %1 in %2…").arg(strSize, order.strPictureSize));
    // The job writes beside the output and renames only a checked file; its
    // destructor releases everything after a failed Run too.
    job.Run(ToLocalPath(order.strOutput));
    job.Release();
}

QString RetrieveMessage(const QString& strPicture, const CSecretString& password,
                        const CEngineWorker::FnSay& say) {
    say(QStringLiteral("Reading the picture and deriving the key from the password…"));
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(ToLocalPath(strPicture), password.Get()).Run();
    const std::vector<uint8_t>& message = pPayload->GetMessage();
    QByteArray bytes(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()));
    const QString strText = DecodeMessageText(bytes);
    Wipe(bytes);
    return strText;
}
