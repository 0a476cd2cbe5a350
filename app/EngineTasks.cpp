/*
 * Carries out the slow work behind the window: examining a picture, hiding a message in it and
 * retrieving one. A hide starts with CPictureForHide::Load, which decodes the picture once, by way
 * of a temporary JPEG if needed; CheckMessageFits can then refuse a message early, and HideMessage
 * runs the loaded job. The message reaches the job as a file in the caller's work folder, so that
 * folder must outlive the call. Failures leave as exceptions, either CEngineException or a
 * CWorkFailure that already holds the text to show.
 */
#include "EngineTasks.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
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
#include "ops/MessageFit.h"
#include "ops/RetrieveJob.h"

namespace {

// The engine takes paths as bytes, so the name is put into the encoding the file system uses.
std::string ToLocalPath(const QString& strPath) {
    return QFile::encodeName(strPath).toStdString();
}

// A count of zero never touches pBytes, so an empty message needs no valid pointer.
void WriteBytes(const std::string& strPath, const uint8_t* pBytes, size_t nCount) {
    CByteStream stream(strPath, CByteStream::EMode::Write);
    if (nCount > 0 && std::fwrite(pBytes, 1, nCount, stream.GetFile()) != nCount)
        throw CEngineException(Messages::kWriteError);
    stream.Close();
}

// sodium_memzero is not optimised away as a plain memset may be. The array must be the sole owner
// of its data: data() detaches a shared one, and only the new copy would be cleared.
void Wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

}  // namespace

bool IsJpegFile(const QString& strPath) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray start = file.read(2);
    // The casts matter where char is signed: there 0xFF reads as -1 and would never equal 0xFF. A
    // file shorter than two bytes fails the size test first.
    return start.size() == 2 && static_cast<uint8_t>(start[0]) == 0xFF &&
           static_cast<uint8_t>(start[1]) == 0xD8;
}

std::unique_ptr<QTemporaryDir> MakeWorkFolder() {
    auto pDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/murvane-XXXXXX"));
    // QTemporaryDir reports a folder it could not create only through isValid, so it is checked
    // before anyone builds paths in it.
    if (!pDir->isValid()) throw CEngineException(Messages::kCouldNotOpen);
    return pDir;
}

void CheckReadable(const QString& strPath) {
    // Opening is the whole test: the constructor throws on failure, and the stream is dropped at
    // once.
    const CByteStream stream(ToLocalPath(strPath), CByteStream::EMode::Read);
}

QString EncodeAsJpeg(const QString& strPicture, const QTemporaryDir& folder) {
    // Comes first so that a missing or forbidden file is reported with its path and the system's
    // reason, not as an unsupported format.
    CheckReadable(strPicture);
    const QString strJpeg = folder.filePath(QStringLiteral("picture.jpg"));
    // An empty optional means success; otherwise it holds the failure text.
    const std::optional<QString> failure = PrepareOutputImage(strPicture, strJpeg, kReencodeQuality);
    if (!failure) return strJpeg;
    if (IsNotAPictureFailure(*failure))
        throw CWorkFailure({SWorkFailure::EKind::Engine, QString::fromUtf8(Messages::kFormatNotSupported),
                            QDir::toNativeSeparators(strPicture) + QLatin1Char('\n') +
                                QString::fromUtf8(Messages::kNotAPictureHint)});
    throw CWorkFailure({SWorkFailure::EKind::ImagePass, *failure, QString()});
}

namespace {

// The JPEG a picture is hidden in: the file itself, or for any other picture
// its encoding in a folder made for it.
QString JpegFor(const QString& strPath, std::unique_ptr<QTemporaryDir>& pFolder) {
    // For a JPEG pFolder is left untouched. Callers starting with a null pointer therefore read a
    // non-null one as "this picture was re-encoded".
    if (IsJpegFile(strPath)) return strPath;
    pFolder = MakeWorkFolder();
    return EncodeAsJpeg(strPath, *pFolder);
}

SPictureFacts FactsOf(const CPictureDescription& picture, bool bReencoded) {
    SPictureFacts facts;
    facts.size = QSize(static_cast<int>(picture.m_nWidth), static_cast<int>(picture.m_nHeight));
    facts.nRecordBits = picture.m_nRecordBits;
    // sizeof counts the terminating null, so for "tmp.txt" the name length is 8 - 1 = 7.
    facts.nTextCapacity = LargestMessageThatFits(picture, sizeof(kStoredMessageName) - 1);
    facts.bReencoded = bReencoded;
    facts.strDamage = QString::fromUtf8(picture.m_strDamage);
    // A damaged picture offers no room for text, though its size and record bits are still
    // reported.
    if (!facts.strDamage.isEmpty()) facts.nTextCapacity = 0;
    return facts;
}

// Where the message file of a hide goes, so that the record stores its name.
std::string MessagePathIn(const QTemporaryDir& folder) {
    return ToLocalPath(folder.filePath(QLatin1String(kStoredMessageName)));
}

void WriteMessageFile(const QByteArray& message, const std::string& strPath) {
    WriteBytes(strPath, reinterpret_cast<const uint8_t*>(message.constData()),
               static_cast<size_t>(message.size()));
}

}  // namespace

SPictureFacts ReadPictureFacts(const QString& strPath) {
    // Declared here so that the encoded JPEG exists until DescribePicture has read it; the folder
    // is removed on return.
    std::unique_ptr<QTemporaryDir> pFolder;
    const QString strJpeg = JpegFor(strPath, pFolder);
    return FactsOf(DescribePicture(ToLocalPath(strJpeg)), pFolder != nullptr);
}

// Both are defined here because the header only declares CHideJob and QTemporaryDir, and
// unique_ptr needs the complete types to delete them.
CPictureForHide::CPictureForHide() = default;
CPictureForHide::~CPictureForHide() = default;

SPictureFacts CPictureForHide::Load(const QString& strPath, const CEngineWorker::FnSay& say) {
    // Set before anything can fail, since the failures below and in ThrowIfUnusable name the
    // picture as the user chose it, not its temporary encoding.
    m_strPath = ToLocalPath(strPath);
    try {
        try {
            const QString strJpeg = JpegFor(strPath, m_pFolder);
            if (m_pFolder) say(QStringLiteral("Reading the picture…"));
            auto pJob = std::make_unique<CHideJob>();
            pJob->Load(ToLocalPath(strJpeg));
            // The job is kept only once it has loaded, so a failed first Load leaves m_pJob null.
            m_pJob = std::move(pJob);
            m_facts = FactsOf(m_pJob->GetPicture(), m_pFolder != nullptr);
            return m_facts;
        } catch (const CEngineException& e) {
            // The carrier's and libjpeg's failures name no file; the user
            // learns which one they are about.
            if (!e.GetPath().empty()) throw;
            // Only the path is added; text, system error and detail are carried over.
            throw CEngineException(e.GetText(), m_strPath, e.GetSystemError()).WithDetail(e.GetDetail());
        }
    } catch (...) {
        // The outer try also sees what the inner handler throws, so the failure is kept in its
        // final form, path included. Nothing clears it later: another attempt needs a new object.
        m_pFailure = std::current_exception();
        throw;
    }
}

void CPictureForHide::ThrowIfFailed() const {
    if (m_pFailure) std::rethrow_exception(m_pFailure);
}

void CPictureForHide::ThrowIfUnusable() const {
    ThrowIfFailed();
    // Without a loaded job there is nothing to judge, and the call returns quietly; GetJob is what
    // insists on a loaded picture.
    if (m_pJob && !m_pJob->GetPicture().m_strDamage.empty()) {
        const CEngineException damaged = DamagedPictureError(m_pJob->GetPicture().m_strDamage);
        throw CEngineException(damaged.GetText(), m_strPath, 0).WithDetail(damaged.GetDetail());
    }
}

const SPictureFacts& CPictureForHide::GetFacts() const {
    // Called only for its checks, so that default facts are not handed out as real ones. After
    // Release it throws as well, although m_facts still holds its values.
    GetJob();
    return m_facts;
}

CHideJob& CPictureForHide::GetJob() const {
    ThrowIfFailed();
    if (!m_pJob) throw std::logic_error("the picture for the hide was not loaded");
    return *m_pJob;
}

void CPictureForHide::Release() {
    // The job goes before the folder that may hold the JPEG it was loaded from.
    m_pJob.reset();
    m_pFolder.reset();
}

// A message within the sure capacity fits whatever it holds; past it, the
// record the message would really take decides. The stealth record is the
// smaller, and the kind is chosen only with the password, so only a message
// that neither kind can hold is refused here; the hide itself refuses the rest.
void CheckMessageFits(const SPictureFacts& facts, const QByteArray& message, const QTemporaryDir& folder) {
    const auto nMessageBytes = static_cast<uint64_t>(message.size());
    // Most of the cost is avoided here: with a capacity of 14000 bytes, a message of 10000 returns
    // without a file being written or measured.
    if (nMessageBytes <= facts.nTextCapacity) return;
    const std::string strMessagePath = MessagePathIn(folder);
    WriteMessageFile(message, strMessagePath);
    // Compressible text can pass although it exceeds the sure capacity. A record of exactly
    // nRecordBits still fits.
    if (RecordBitsOfMessage(strMessagePath, ERecordKind::Stealth) <= facts.nRecordBits) return;
    throw CWorkFailure({SWorkFailure::EKind::Engine, QString::fromUtf8(Messages::kCarrierTooSmall),
                        DescribeShortfall(nMessageBytes, facts.nTextCapacity)});
}

QString DescribeShortfall(uint64_t nMessageBytes, uint64_t nTextCapacity) {
    const QString strMessage = QStringLiteral("The message is %1; ").arg(FormatBytes(nMessageBytes));
    // A capacity of zero gets its own wording, so the user is not told of "about" zero bytes.
    return nTextCapacity == 0
               ? strMessage + QStringLiteral("this picture holds hardly any text.")
               : strMessage +
                     QStringLiteral("this picture holds about %1 of text.").arg(FormatBytes(nTextCapacity));
}

namespace {

// What the window says while the job is at each step.
QString StageText(EHideStage stage, const QString& strMessageSize, const QString& strPictureSize) {
    // Graph and Change share one text, so the user sees them as a single step.
    switch (stage) {
        case EHideStage::Load:
            return QStringLiteral("Reading the picture…");
        case EHideStage::Record:
            return QStringLiteral("Deriving the key from the password…");
        case EHideStage::Graph:
        case EHideStage::Change:
            return strPictureSize.isEmpty()
                       ? QStringLiteral("Hiding %1…").arg(strMessageSize)
                       : QStringLiteral("Hiding %1 in %2…").arg(strMessageSize, strPictureSize);
        case EHideStage::Save:
            return QStringLiteral("Writing the new picture and checking it…");
    }
    return QString();
}

}  // namespace

void HideMessage(const SHideOrder& order, const CPictureForHide& picture, const QTemporaryDir& folder,
                 const CEngineWorker::FnSay& say) {
    // Throws if the picture failed to load or was never loaded, before the message is written to
    // disk.
    CHideJob& job = picture.GetJob();
    const std::string strMessagePath = MessagePathIn(folder);
    WriteMessageFile(order.message, strMessagePath);

    const auto nMessageBytes = static_cast<uint64_t>(order.message.size());
    const QString strMessageSize = FormatBytes(nMessageBytes);
    // Set before Prepare so that its stages are reported too. Everything is captured by value
    // because the job keeps the observer and may outlive this call's locals.
    job.SetStageObserver([say, strMessageSize, strPictureSize = order.strPictureSize](EHideStage stage) {
        say(StageText(stage, strMessageSize, strPictureSize));
    });
    const ERecordKind kind = order.bStealth ? ERecordKind::Stealth : ERecordKind::Standard;
    try {
        job.Prepare(strMessagePath, order.password.Get(), kind);
    } catch (const CEngineException& e) {
        // Compared as string_view to match the characters, not the pointers. Any other engine
        // failure passes unchanged.
        if (std::string_view(e.GetText()) != Messages::kCarrierTooSmall) throw;
        // The capacity is worked out again for the chosen kind of record, as the facts from Load
        // were computed without one.
        throw CWorkFailure(
            {SWorkFailure::EKind::Engine, QString::fromUtf8(e.GetText()),
             DescribeShortfall(nMessageBytes, LargestMessageThatFits(job.GetPicture(),
                                                                     sizeof(kStoredMessageName) - 1, kind))});
    }
    // The job writes beside the output and renames only a checked file; after
    // a failed Run the picture goes when the command ends.
    job.Run(ToLocalPath(order.strOutput));
    // Reached only if Run did not throw. This is the job's own Release; the job object and any
    // work folder stay with the CPictureForHide.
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
    // The name alone does not make it text: a version 2 record named "tmp.txt" whose bytes are not
    // UTF-8 is returned as a file. Below version 2 the name is enough, and the decoder settles the
    // encoding.
    if (strName == kStoredMessageName && (pPayload->GetVersion() < 2 || IsUtf8Text(bytes))) {
        retrieved.bText = true;
        retrieved.strText = DecodeMessageText(bytes);
        // The text now lives in strText, so this copy is cleared. On the file path below, the
        // caller gets the bytes and has to wipe them.
        Wipe(bytes);
        return retrieved;
    }
    retrieved.bytes = std::move(bytes);
    // The name is decoded twice: as UTF-8 for showing, and in the file system's encoding for
    // saving. The two can differ when the stored bytes are not valid in one of them.
    retrieved.strName = QString::fromUtf8(strName.data(), static_cast<qsizetype>(strName.size()));
    retrieved.strSaveName = QFile::decodeName(QByteArray::fromStdString(strName));
    // An empty name, "." and ".." cannot name a file, so a neutral one is proposed.
    if (retrieved.strSaveName.isEmpty() || retrieved.strSaveName == QLatin1String(".") ||
        retrieved.strSaveName == QLatin1String(".."))
        retrieved.strSaveName = QStringLiteral("message");
    return retrieved;
}

void SaveMessageFile(const QString& strPath, const QByteArray& bytes) {
    CByteStream stream(ToLocalPath(strPath), CByteStream::EMode::ReplacePrivate);
    if (!bytes.isEmpty() && std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()),
                                        stream.GetFile()) != static_cast<size_t>(bytes.size()))
        throw CEngineException(Messages::kWriteError, ToLocalPath(strPath), errno);
    // Called only after a complete write; a short one has already thrown, naming the chosen path.
    // Empty content skips the write and comes straight here.
    stream.Close();
}
