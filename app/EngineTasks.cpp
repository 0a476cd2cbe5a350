#include "EngineTasks.h"

#include <sodium.h>

#include <QDir>
#include <cerrno>
#include <cstdio>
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
#include "ops/MessageFit.h"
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
    if (IsJpegFile(strPath)) return ReadJpegFacts(strPath);
    const std::unique_ptr<QTemporaryDir> pFolder = MakeWorkFolder();
    SPictureFacts facts = ReadJpegFacts(EncodeAsJpeg(strPath, *pFolder));
    facts.bReencoded = true;
    return facts;
}

SPictureFacts ReadJpegFacts(const QString& strJpeg) {
    const CPictureDescription picture = DescribePicture(ToLocalPath(strJpeg));
    SPictureFacts facts;
    facts.size = QSize(static_cast<int>(picture.m_nWidth), static_cast<int>(picture.m_nHeight));
    facts.nRecordBits = picture.m_nRecordBits;
    facts.nTextCapacity = LargestMessageThatFits(picture, sizeof(kStoredMessageName) - 1);
    return facts;
}

void CheckReadable(const QString& strPath) {
    const CByteStream stream(ToLocalPath(strPath), CByteStream::EMode::Read);
}

QString EncodeAsJpeg(const QString& strPicture, const QTemporaryDir& folder) {
    CheckReadable(strPicture);
    const QString strJpeg = folder.filePath(QStringLiteral("picture.jpg"));
    const std::optional<QString> failure = PrepareOutputImage(strPicture, strJpeg, kReencodeQuality);
    if (!failure) return strJpeg;
    if (failure->startsWith(QLatin1String(kLoadImageFailed)))
        throw CWorkFailure({SWorkFailure::EKind::Engine, QString::fromUtf8(Messages::kFormatNotSupported),
                            QDir::toNativeSeparators(strPicture) + QLatin1Char('\n') +
                                QString::fromUtf8(Messages::kNotAPictureHint)});
    throw CWorkFailure({SWorkFailure::EKind::ImagePass, *failure, QString()});
}

QString WriteMessageFile(const QByteArray& message, const QTemporaryDir& folder) {
    const QString strPath = folder.filePath(QLatin1String(kStoredMessageName));
    WriteBytes(ToLocalPath(strPath), reinterpret_cast<const uint8_t*>(message.constData()),
               static_cast<size_t>(message.size()));
    return strPath;
}

// A message within the sure capacity fits whatever it holds; past it, the
// record the message would really take decides. The stealth record is the
// smaller, and the kind is chosen only with the password, so only a message
// that neither kind can hold is refused here; the hide itself refuses the rest.
void CheckMessageFits(const SPictureFacts& facts, const QString& strMessagePath, uint64_t nMessageBytes) {
    if (nMessageBytes <= facts.nTextCapacity) return;
    if (RecordBitsOfMessage(ToLocalPath(strMessagePath), ERecordKind::Stealth) <= facts.nRecordBits) return;
    throw CWorkFailure({SWorkFailure::EKind::Engine, QString::fromUtf8(Messages::kCarrierTooSmall),
                        DescribeShortfall(nMessageBytes, facts.nTextCapacity)});
}

QString DescribeShortfall(uint64_t nMessageBytes, uint64_t nTextCapacity) {
    const QString strMessage = QStringLiteral("The message is %1; ").arg(FormatBytes(nMessageBytes));
    return nTextCapacity == 0
               ? strMessage + QStringLiteral("this picture holds hardly any text.")
               : strMessage + QStringLiteral("this picture holds about %1 of text.").arg(FormatBytes(nTextCapacity));
}

void HideMessage(const SHideOrder& order, const QTemporaryDir& /*folder*/, const CEngineWorker::FnSay& say) {
    const std::string strCarrier = ToLocalPath(order.strCarrier);
    say(QStringLiteral("Deriving the key from the password…"));
    CHideJob job;
    try {
        job.Prepare(strCarrier, ToLocalPath(order.strMessagePath), order.password.Get(),
                    order.bStealth ? ERecordKind::Stealth : ERecordKind::Standard);
    } catch (const CEngineException& e) {
        if (std::string_view(e.GetText()) != Messages::kCarrierTooSmall) throw;
        throw CWorkFailure({SWorkFailure::EKind::Engine, QString::fromUtf8(e.GetText()),
                            DescribeShortfall(order.nMessageBytes,
                                              ReadJpegFacts(order.strCarrier).nTextCapacity)});
    }
    const QString strSize = FormatBytes(order.nMessageBytes);
    say(order.strPictureSize.isEmpty()
            ? QStringLiteral("Hiding %1…").arg(strSize)
            : QStringLiteral("Hiding %1 in %2…").arg(strSize, order.strPictureSize));
    // The job writes beside the output and renames only a checked file; its
    // destructor releases everything after a failed Run too.
    job.Run(ToLocalPath(order.strOutput));
    job.Release();
}

SRetrievedMessage RetrieveMessage(const QString& strPicture, const CSecretString& password,
                                  const CEngineWorker::FnSay& say) {
    say(QStringLiteral("Reading the picture and deriving the key from the password…"));
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(ToLocalPath(strPicture), password.Get()).Run();
    const std::vector<uint8_t>& message = pPayload->GetMessage();
    QByteArray bytes(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()));
    const std::string& strName = pPayload->GetFileName();

    SRetrievedMessage retrieved;
    if (strName == kStoredMessageName && (pPayload->GetVersion() < 2 || IsUtf8Text(bytes))) {
        retrieved.bText = true;
        retrieved.strText = DecodeMessageText(bytes);
        Wipe(bytes);
        return retrieved;
    }
    retrieved.bytes = std::move(bytes);
    retrieved.strName = QString::fromUtf8(strName.data(), static_cast<qsizetype>(strName.size()));
    retrieved.strSaveName = QFile::decodeName(QByteArray::fromStdString(strName));
    if (retrieved.strSaveName.isEmpty() || retrieved.strSaveName == QLatin1String(".") ||
        retrieved.strSaveName == QLatin1String(".."))
        retrieved.strSaveName = QStringLiteral("message");
    return retrieved;
}

void SaveMessageFile(const QString& strPath, const QByteArray& bytes) {
    CByteStream stream(ToLocalPath(strPath), CByteStream::EMode::ReplacePrivate);
    if (!bytes.isEmpty() &&
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream.GetFile()) !=
            static_cast<size_t>(bytes.size()))
        throw CEngineException(Messages::kWriteError, ToLocalPath(strPath), errno);
    stream.Close();
}
