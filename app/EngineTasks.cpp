#include "EngineTasks.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "ImagePass.h"
#include "MessageText.h"
#include "SizeText.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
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

namespace {

// The JPEG a picture is hidden in: the file itself, or for any other picture
// its encoding in a folder made for it.
QString JpegFor(const QString& strPath, std::unique_ptr<QTemporaryDir>& pFolder) {
    if (IsJpegFile(strPath)) return strPath;
    pFolder = MakeWorkFolder();
    return EncodeAsJpeg(strPath, *pFolder);
}

SPictureFacts FactsOf(const CPictureDescription& picture, bool bReencoded) {
    SPictureFacts facts;
    facts.size = QSize(static_cast<int>(picture.m_nWidth), static_cast<int>(picture.m_nHeight));
    facts.nRecordBits = picture.m_nRecordBits;
    facts.nTextCapacity = LargestMessageThatFits(picture, sizeof(kStoredMessageName) - 1);
    facts.bReencoded = bReencoded;
    facts.strDamage = QString::fromUtf8(picture.m_strDamage);
    if (!facts.strDamage.isEmpty()) facts.nTextCapacity = 0;
    return facts;
}

}  // namespace

SPictureFacts ReadPictureFacts(const QString& strPath) {
    std::unique_ptr<QTemporaryDir> pFolder;
    const QString strJpeg = JpegFor(strPath, pFolder);
    return FactsOf(DescribePicture(ToLocalPath(strJpeg)), pFolder != nullptr);
}

CPictureForHide::CPictureForHide() = default;
CPictureForHide::~CPictureForHide() = default;

SPictureFacts CPictureForHide::Load(const QString& strPath, const CEngineWorker::FnSay& say) {
    try {
        const QString strJpeg = JpegFor(strPath, m_pFolder);
        if (m_pFolder) say(QStringLiteral("Reading the picture…"));
        auto pJob = std::make_unique<CHideJob>();
        pJob->Load(ToLocalPath(strJpeg));
        m_pJob = std::move(pJob);
        return FactsOf(m_pJob->GetPicture(), m_pFolder != nullptr);
    } catch (...) {
        m_pFailure = std::current_exception();
        throw;
    }
}

void CPictureForHide::ThrowIfFailed() const {
    if (m_pFailure) std::rethrow_exception(m_pFailure);
}

void CPictureForHide::ThrowIfUnusable() const {
    ThrowIfFailed();
    if (m_pJob && !m_pJob->GetPicture().m_strDamage.empty())
        throw DamagedPictureError(m_pJob->GetPicture().m_strDamage);
}

CHideJob& CPictureForHide::GetJob() const {
    ThrowIfFailed();
    if (!m_pJob) throw std::logic_error("the picture for the hide was not loaded");
    return *m_pJob;
}

void CPictureForHide::Release() {
    m_pJob.reset();
    m_pFolder.reset();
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

namespace {

// What the window says while the job is at each step.
QString StageText(EHideStage stage, const QString& strMessageSize, const QString& strPictureSize) {
    switch (stage) {
        case EHideStage::Load:
            return QStringLiteral("Reading the picture…");
        case EHideStage::Record:
            return QStringLiteral("Deriving the key from the password…");
        case EHideStage::Graph:
        case EHideStage::Change:
            return strPictureSize.isEmpty() ? QStringLiteral("Hiding %1…").arg(strMessageSize)
                                            : QStringLiteral("Hiding %1 in %2…").arg(strMessageSize, strPictureSize);
        case EHideStage::Save:
            return QStringLiteral("Writing the new picture and checking it…");
    }
    return QString();
}

}  // namespace

void HideMessage(const SHideOrder& order, const CPictureForHide& picture, const QTemporaryDir& folder,
                 const CEngineWorker::FnSay& say) {
    CHideJob& job = picture.GetJob();
    const std::string strMessagePath = ToLocalPath(folder.filePath(QLatin1String(kStoredMessageName)));
    WriteBytes(strMessagePath, reinterpret_cast<const uint8_t*>(order.message.constData()),
               static_cast<size_t>(order.message.size()));

    const QString strMessageSize = FormatBytes(static_cast<uint64_t>(order.message.size()));
    job.SetStageObserver([say, strMessageSize, strPictureSize = order.strPictureSize](EHideStage stage) {
        say(StageText(stage, strMessageSize, strPictureSize));
    });
    const ERecordKind kind = order.bStealth ? ERecordKind::Stealth : ERecordKind::Standard;
    try {
        job.Prepare(strMessagePath, order.password.Get(), kind);
    } catch (const CEngineException& e) {
        if (std::string_view(e.GetText()) != Messages::kCarrierTooSmall) throw;
        throw CWorkFailure({SWorkFailure::EKind::Engine, QString::fromUtf8(e.GetText()),
                            DescribeShortfall(job.GetStatistics().m_nRecordBits,
                                              AvailableRecordBits(job.GetPicture(), kind))});
    }
    // The job writes beside the output and renames only a checked file; after
    // a failed Run the picture goes when the command ends.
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
