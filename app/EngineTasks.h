#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "EngineWorker.h"
#include "base/SecretString.h"

class CHideJob;
class QTemporaryDir;

// The desktop program's engine work, run on the engine worker's thread. No
// widget is touched here: the work gets its inputs as values and says what
// it does through the worker.

// The name every record the desktop program writes stores its message under.
inline constexpr char kStoredMessageName[] = "tmp.txt";

// A JPEG by its first two bytes, as the engine decides; false for a file that
// cannot be read.
bool IsJpegFile(const QString& strPath);

// A folder of the user's own (mode 0700) under the temporary folder, for the
// message file and a picture encoded as JPEG; it goes with everything in it.
std::unique_ptr<QTemporaryDir> MakeWorkFolder();

// What a picture offers.
struct SPictureFacts {
    QSize size;                  // pixels
    uint64_t nRecordBits = 0;    // record bits its samples carry
    uint64_t nTextCapacity = 0;  // the largest message that surely fits, stored as kStoredMessageName
    bool bReencoded = false;     // not a JPEG: the figures are those of its JPEG encoding
    QString strDamage;           // the decoder's words when the JPEG cannot be read whole
};

// A JPEG is read as it is; any other picture is encoded as the hide would
// encode it, in a work folder of its own.
SPictureFacts ReadPictureFacts(const QString& strPath);

// Raises the engine's failure for a file that cannot be opened for reading,
// naming it and the system's reason.
void CheckReadable(const QString& strPath);

// Encodes a picture that is not a JPEG as kReencodeQuality JPEG in the folder
// and returns the new file's path. A file that is no picture fails as the
// engine's "not supported" with what to do beside it; the image pass's other
// texts become a CWorkFailure as they are.
QString EncodeAsJpeg(const QString& strPicture, const QTemporaryDir& folder);

// The picture a Hide command hides in, decoded once: when it is chosen,
// while the command's dialogs are open, and kept only until the command ends.
// Loaded, used and dropped on the engine worker's thread (or on the window's
// while the worker is idle).
class CPictureForHide {
public:
    CPictureForHide();
    ~CPictureForHide();
    CPictureForHide(const CPictureForHide&) = delete;
    CPictureForHide& operator=(const CPictureForHide&) = delete;

    // As ReadPictureFacts, keeping the loaded picture (and the JPEG encoding
    // of a picture that is not one) for the hide. A failure is kept too, for
    // ThrowIfFailed; one that names no file names strPath.
    SPictureFacts Load(const QString& strPath, const CEngineWorker::FnSay& say);
    // Raises what Load raised, if it did.
    void ThrowIfFailed() const;
    // ThrowIfFailed, and refuses a picture the decoder could not read whole:
    // hiding in it would write what remains, grey or smeared.
    void ThrowIfUnusable() const;
    // After a Load without failure: what Load returned.
    const SPictureFacts& GetFacts() const;
    // After a Load without failure: the job that holds the picture.
    CHideJob& GetJob() const;
    // The picture goes, and its encoding with it.
    void Release();

private:
    std::string m_strPath;  // as chosen, for failures that name it
    std::unique_ptr<QTemporaryDir> m_pFolder;
    std::unique_ptr<CHideJob> m_pJob;
    SPictureFacts m_facts;
    std::exception_ptr m_pFailure;
};

// Refuses, before any password, a message whose record cannot fit the loaded
// picture in either kind of record: Messages::kCarrierTooSmall with the
// figures the status line shows (DescribeShortfall). The message is put in
// the folder as the hide stores it, since only its compressed size tells.
void CheckMessageFits(const SPictureFacts& facts, const QByteArray& message, const QTemporaryDir& folder);

// Everything a hide needs, by value.
struct SHideOrder {
    QByteArray message;      // the bytes the record carries
    QString strOutput;       // written beside itself, moved into place once checked
    QString strPictureSize;  // "24 MP", for what the work says; may be empty
    CSecretString password;
    bool bStealth = false;  // a sealed record instead of the standard one
};

// The message goes into a file in the folder (the engine reads it from
// there), then into the loaded picture's coefficients; the output appears
// only when the hide has succeeded. A message too large for the picture fails
// with the engine's text and the sizes on a second line.
void HideMessage(const SHideOrder& order, const CPictureForHide& picture, const QTemporaryDir& folder,
                 const CEngineWorker::FnSay& say);

// A retrieved message: text for the editor, or a file to be saved as one.
struct SRetrievedMessage {
    // Stored by this program (under kStoredMessageName) and readable as its
    // text: UTF-8, or Windows-1252 in records of the old format.
    bool bText = false;
    QString strText;      // bText: decoded as the editor shows it
    QByteArray bytes;     // !bText: the message as stored, to be wiped once saved
    QString strName;      // !bText: the stored name, for showing
    QString strSaveName;  // !bText: a file name to propose for it
};

SRetrievedMessage RetrieveMessage(const QString& strPicture, const CSecretString& password,
                                  const CEngineWorker::FnSay& say);

// Writes a retrieved file whole or not at all, private to the user (0600).
void SaveMessageFile(const QString& strPath, const QByteArray& bytes);

// The second line of a "too small" failure, in the status line's own
// figure: "The message is 20.4 KiB; this picture holds about 13.9 KiB of
// text." nTextCapacity is SPictureFacts::nTextCapacity, which a refused
// message always exceeds.
QString DescribeShortfall(uint64_t nMessageBytes, uint64_t nTextCapacity);
