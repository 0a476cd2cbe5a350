/*
 * Turns the exception that ended a command into an SFailure and prints it as a line and, on
 * request, as JSON. DescribeCurrentException sorts the exception by type and fills the record
 * through Make; PrintFailure then renders it with Line and Json. The table kCodes maps engine
 * texts to error codes, and IsFileFailure rests on the same table, so a new engine text needs its
 * row there for both to know it. CheckOutputPath works earlier, giving a missing output folder its
 * own reason.
 */
#include "Failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "CliErrors.h"
#include "SafeText.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"

namespace {

constexpr char kProgram[] = "murvane-cli: ";
// Named because IsFileFailure compares with them too: a row with one of these three codes counts
// as being about a file.
constexpr char kCodeIo[] = "io";
constexpr char kCodeUnreadablePicture[] = "unreadable-picture";
constexpr char kCodeWriteCheckFailed[] = "write-check-failed";

struct SCodeEntry {
    const char* pszText;
    const char* pszCode;
    bool bPrefix;  // the text starts with pszText (libjpeg's words follow)
};

// Every engine text a command can end with. The whole texts come before the
// prefixes, since the written-file check's text starts with the write prefix.
const SCodeEntry kCodes[] = {
    {Messages::kCouldNotOpen, kCodeIo, false},
    {Messages::kCouldNotClose, kCodeIo, false},
    {Messages::kReadError, kCodeIo, false},
    {Messages::kWriteError, kCodeIo, false},
    {Messages::kOutputLinkUntrusted, kCodeIo, false},
    {Messages::kOutputLinkDangling, kCodeIo, false},
    {Messages::kOutputOwnedByOther, kCodeIo, false},
    {Messages::kFormatNotSupported, kCodeUnreadablePicture, false},
    {Messages::kJpegWrittenFileLacksMessage, kCodeWriteCheckFailed, false},
    {Messages::kCarrierTooSmall, "too-small", false},
    {Messages::kNoHiddenMessage, "no-message", false},
    {Messages::kCouldNotRetrieve, "no-message", false},
    {Messages::kLaterVersion, "newer-version", false},
    {Messages::kPasswordIncorrect, "wrong-password", false},
    {Messages::kMessageCorrupted, "damaged", false},
    {Messages::kRetrieveError, "damaged", false},
    {Messages::kChecksumFailed, "damaged", false},
    {Messages::kKeyDerivationFailed, "out-of-memory", false},
    {Messages::kJpegReadPrefix, kCodeUnreadablePicture, true},
    {Messages::kJpegWritePrefix, kCodeIo, true},
};

// What to do after an engine failure that leaves the user guessing.
std::string HintOf(const std::string& strEngineText) {
    // Other texts get an empty hint, and PrintFailure then leaves out the second line.
    if (strEngineText == Messages::kCouldNotRetrieve || strEngineText == Messages::kNoHiddenMessage)
        return Messages::kNothingFoundHint;
    return "";
}

// Zero means that no system call failed; strerror would still return a text for it, so it is
// turned into an empty reason.
std::string ReasonOf(int nSystemError) {
    return nSystemError == 0 ? std::string() : std::string(std::strerror(nSystemError));
}

// Texts from outside the engine (the image pass's) may span lines; a failure
// is one line.
std::string OneLine(std::string strText) {
    for (char& c : strText)
        if (c == '\n') c = ' ';
    return strText;
}

// Fills what the kinds of failure have in common. The path stays as its raw bytes, since Json
// needs them for path_hex; m_strDetail and m_figures are left empty for the caller to set.
SFailure Make(int nExitStatus, std::string strCode, std::string strMessage, std::string strPath = "",
              int nSystemError = 0) {
    SFailure failure;
    failure.m_nExitStatus = nExitStatus;
    failure.m_strCode = std::move(strCode);
    failure.m_strMessage = OneLine(std::move(strMessage));
    failure.m_strPath = std::move(strPath);
    failure.m_strReason = ReasonOf(nSystemError);
    return failure;
}

}  // namespace

// Decides by the code, not the text: a text beginning with kJpegReadPrefix gives
// unreadable-picture and so true, while kNoHiddenMessage gives no-message and so false. A text the
// table lacks gives "failed", also false.
bool IsFileFailure(const char* pszEngineText) {
    const std::string strCode = ErrorCodeOf(pszEngineText);
    return strCode == kCodeIo || strCode == kCodeUnreadablePicture || strCode == kCodeWriteCheckFailed;
}

std::string ErrorCodeOf(const std::string& strEngineText) {
    // The first matching row wins, which is why the order of kCodes matters. rfind with position 0
    // can match only at the start, so it tests for a prefix without searching the rest of the
    // text.
    for (const SCodeEntry& entry : kCodes) {
        const bool bMatches =
            entry.bPrefix ? strEngineText.rfind(entry.pszText, 0) == 0 : strEngineText == entry.pszText;
        if (bMatches) return entry.pszCode;
    }
    return "failed";
}

std::string SFailure::Line() const {
    std::string strLine = kProgram;
    // Escaped only here, for display; m_strPath itself keeps the file's real name.
    if (!m_strPath.empty()) strLine += EscapeForTerminal(m_strPath) + ": ";
    strLine += m_strMessage;
    if (!m_strReason.empty()) strLine += " (" + m_strReason + ")";
    return strLine;
}

nlohmann::json SFailure::Json() const {
    nlohmann::json error = {{"code", m_strCode}, {"message", m_strMessage}};
    // The path as text has its bytes that are not UTF-8 replaced; the hex
    // form gives them back exactly.
    if (!m_strPath.empty()) {
        error["path"] = m_strPath;
        error["path_hex"] = HexOf(m_strPath);
    }
    if (!m_strReason.empty()) error["reason"] = m_strReason;
    if (!m_strDetail.empty()) error["detail"] = m_strDetail;
    // update overwrites members of the same name, so the figures must not use code, message or
    // another name set above.
    error.update(m_figures);
    return {{"error", error}};
}

CCarrierTooSmall::CCarrierTooSmall(std::string strPath, uint64_t nNeededBytes, uint64_t nCapacityBytes)
    : std::runtime_error(Messages::kCarrierTooSmall),
      m_strPath(std::move(strPath)),
      m_nNeededBytes(nNeededBytes),
      m_nCapacityBytes(nCapacityBytes) {}

void CheckOutputPath(const std::string& strPath) {
    try {
        CByteStream::CheckReplaceable(strPath);
    } catch (const CEngineException& error) {
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::path(strPath).parent_path();
        // The original exception goes on unless the system found no such file and the folder is
        // really absent. For new.jpg the parent path is empty, meaning the current folder, so
        // nothing is renamed; for out/new.jpg the folder out is looked up. The error_code form of
        // exists returns false instead of throwing.
        if (error.GetSystemError() != ENOENT || folder.empty() || std::filesystem::exists(folder, ignored))
            throw;
        throw CCommandFailure(error.GetText(), strPath, kCodeIo, Messages::kMissingFolder);
    }
}

SFailure DescribeCurrentException() {
    try {
        // Throws the exception in flight again so that the handlers below can sort it by type.
        // Outside a catch block this would end the program through std::terminate. The handler for
        // std::exception must stay after those for its derived classes, or it would take their
        // exceptions first.
        throw;
    } catch (const CEngineException& error) {
        SFailure failure = Make(kExitFailure, ErrorCodeOf(error.GetText()), error.GetText(), error.GetPath(),
                                error.GetSystemError());
        // A detail the exception brings along goes before the general hint for its text.
        failure.m_strDetail = *error.GetDetail() == '\0' ? HintOf(error.GetText()) : error.GetDetail();
        return failure;
    } catch (const CCarrierTooSmall& error) {
        SFailure failure = Make(kExitFailure, "too-small", error.what(), error.GetPath());
        // The sizes take the place of the system's reason in the printed line; the figures below
        // give them to JSON readers as plain numbers.
        failure.m_strReason = "the message is " + WithThousands(error.GetNeededBytes()) +
                              " bytes; this picture surely holds " + WithThousands(error.GetCapacityBytes()) +
                              " bytes";
        failure.m_figures = {{"needed_bytes", error.GetNeededBytes()},
                             {"capacity_bytes", error.GetCapacityBytes()}};
        return failure;
    } catch (const CCommandFailure& error) {
        SFailure failure = Make(kExitFailure, error.GetCode(), error.what(), error.GetPath());
        failure.m_strReason = error.GetReason();
        failure.m_strDetail = error.GetDetail();
        return failure;
    } catch (const CUsageError& error) {
        return Make(kExitUsage, "usage", error.what(), error.GetPath(), error.GetSystemError());
    } catch (const std::bad_alloc&) {
        // A fixed text, since what() of bad_alloc is up to the library and tells a user little.
        return Make(kExitFailure, "out-of-memory", "Not enough memory");
    } catch (const std::exception& error) {
        // A std::system_error lands here too; its what() already includes the system's words, so
        // no separate reason is set.
        return Make(kExitFailure, "internal", error.what());
    } catch (...) {
        return Make(kExitFailure, "internal", "Unknown failure");
    }
}

SFailure UsageFailure(const std::string& strText) {
    return Make(kExitUsage, "usage", strText);
}

void PrintFailure(const SFailure& failure, bool bJson) {
    if (bJson) {
        // The replace handler matters because a path may hold bytes that are not UTF-8: by default
        // dump would throw on them, in the middle of reporting a failure. The indent of -1 keeps
        // the object on one line.
        std::printf("%s\n",
                    failure.Json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    // Needed without JSON as well: standard output may be buffered, and what the command printed
    // before failing would otherwise appear after the error line.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure.Line().c_str());
    if (!failure.m_strDetail.empty()) std::fprintf(stderr, "  %s\n", failure.m_strDetail.c_str());
}
