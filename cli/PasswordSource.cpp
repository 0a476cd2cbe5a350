/*
 * Obtains the password from the first source there is: the password file, then the environment
 * variable, then a prompt on the terminal. Each source ends in a CSecretString, and only the
 * prompt can ask twice. For the prompt, CTerminal writes and reads the terminal device itself,
 * while CEchoOff hides the typing and keeps the interrupt handler informed of the settings to put
 * back. Having no source, or an unreadable file, is a usage error.
 */
#include "PasswordSource.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CliErrors.h"
#include "base/Messages.h"
#include "Interrupt.h"

namespace {

constexpr char kEnvironmentVariable[] = "MURVANE_PASSWORD";
constexpr char kUnreadablePasswordFile[] = "Could not read the password file";

// Removes a single carriage return, so a line saved with CR LF gives the same password as one with
// LF: "abc\r" becomes "abc".
void DropLineEnd(std::string& strLine) {
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
}

// The controlling terminal, whatever standard input and output are: the
// message may be arriving on standard input.
class CTerminal {
public:
    CTerminal() : m_fd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~CTerminal() {
        if (m_fd >= 0) close(m_fd);
    }
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    void Write(const std::string& strText) const {
        size_t nDone = 0;
        while (nDone < strText.size()) {
            const ssize_t nWritten = write(m_fd, strText.data() + nDone, strText.size() - nDone);
            // A write cut short by a signal is repeated, and a partial one continues from nDone;
            // any other failure silently drops the rest of the text.
            if (nWritten < 0 && errno == EINTR) continue;
            if (nWritten <= 0) return;
            nDone += static_cast<size_t>(nWritten);
        }
    }
    CSecretString ReadHidden(const std::string& strPrompt) const;

private:
    std::string ReadLine() const;

    int m_fd;
};

// Echo stays off exactly as long as this lives; a signal in between puts the
// settings back through the interrupt handler.
class CEchoOff {
public:
    explicit CEchoOff(int fd) : m_fd(fd) {
        m_bChanged = tcgetattr(fd, &m_saved) == 0;
        if (!m_bChanged) return;
        // Remembered before echo goes off, so no signal can arrive with echo off and nothing to
        // restore.
        Interrupt::RememberTerminal(fd, m_saved);
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The newline is still shown, so the next output starts on a line of its own.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards input not yet read, so keys typed before this point do not
        // become part of the password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~CEchoOff() {
        if (!m_bChanged) return;
        // Restored before it is forgotten, for the same reason in reverse.
        tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        Interrupt::ForgetTerminal();
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

private:
    int m_fd;
    bool m_bChanged = false;
    termios m_saved{};
};

std::string CTerminal::ReadLine() const {
    std::string strLine;
    strLine.reserve(256);  // grown copies would leave pieces of the password behind
    for (;;) {
        char c = 0;
        const ssize_t nRead = read(m_fd, &c, 1);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) {
            // Input ending with nothing typed is an error, but after some characters those count
            // as the password. Enter alone is different again: it returns an empty password.
            if (strLine.empty()) {
                Write("\n");
                throw CUsageError("No password was entered.");
            }
            break;
        }
        if (c == '\n') break;
        strLine.push_back(c);
    }
    DropLineEnd(strLine);
    return strLine;
}

CSecretString CTerminal::ReadHidden(const std::string& strPrompt) const {
    Write(strPrompt);
    const CEchoOff echoOff(m_fd);
    return CSecretString(ReadLine());
}

CSecretString PromptOnTerminal(bool bConfirm) {
    const CTerminal terminal;
    if (!terminal.IsOpen())
        throw CUsageError(
            "No password source: use --password-file FILE or set MURVANE_PASSWORD, or run on a "
            "terminal.");
    // Starts over with both prompts until two entries agree; input that ends with nothing typed
    // leaves the loop by ReadLine's exception.
    for (;;) {
        CSecretString password = terminal.ReadHidden("Password: ");
        if (!bConfirm) return password;
        const CSecretString again = terminal.ReadHidden("Password again: ");
        if (password == again) return password;
        terminal.Write(std::string(Messages::kPasswordsNotIdentical) + "\n");
    }
}

}  // namespace

CSecretString ReadPasswordFile(const std::string& strPath) {
    // Opening a stream need not set errno, and an older value would otherwise be reported as the
    // cause.
    errno = 0;
    std::ifstream file(strPath, std::ios::binary);
    if (!file) throw CUsageError(kUnreadablePasswordFile, strPath, errno);
    std::string strLine;
    strLine.reserve(256);
    std::getline(file, strLine);
    // Tests bad and not fail, because getline on an empty file sets the fail bit; such a file
    // gives an empty password.
    if (file.bad()) throw CUsageError(kUnreadablePasswordFile, strPath, errno);
    DropLineEnd(strLine);
    return CSecretString(std::move(strLine));
}

CSecretString ObtainPassword(const std::optional<std::string>& passwordFile, bool bConfirm) {
    if (passwordFile) return ReadPasswordFile(*passwordFile);
    // A variable that is set but empty still counts as a source, so there is no prompt. bConfirm
    // has no effect here or for a file.
    if (char* pszPassword = std::getenv(kEnvironmentVariable)) {
        // Taken once: the environment's own copy is wiped, so that neither
        // the process's memory nor /proc/PID/environ keeps it.
        CSecretString password(pszPassword, std::strlen(pszPassword));
        // Wiped before unsetenv, which takes away the entry but does not clear its bytes.
        sodium_memzero(pszPassword, password.GetLength());
        unsetenv(kEnvironmentVariable);
        return password;
    }
    return PromptOnTerminal(bConfirm);
}
