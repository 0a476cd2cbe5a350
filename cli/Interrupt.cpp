/*
 * Cleans up when a signal ends the program. Ordinary code records paths and terminal settings in
 * the fixed tables below, with the signals blocked during each change, and OnSignal reads those
 * tables when a signal arrives. The handler either passes the signal on as a request to the
 * engine, which is writing, or goes through EndAs, which removes what is registered and raises the
 * signal again. EndBySignal takes the same way out from ordinary code.
 */
#include "Interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Cancellation.h"

namespace {

constexpr int kSlotCount = 8;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct SSlot {
    // The handler skips a slot while this is 0, so Forget only has to clear it and may leave the
    // old path in place.
    volatile sig_atomic_t m_bUsed = 0;
    bool m_bFolder = false;
    char m_szPath[PATH_MAX] = {};
};

std::array<SSlot, kSlotCount> g_slots;
volatile sig_atomic_t g_bTerminalSaved = 0;
int g_nTerminal = -1;
termios g_terminal{};

}  // namespace

// While the tables change, the handler must not run halfway through them.
Interrupt::CSignalBlock::CSignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int nSignal : kSignals) sigaddset(&blocked, nSignal);
    sigprocmask(SIG_BLOCK, &blocked, &m_previous);
}

// Puts back the saved mask instead of unblocking, so blocks nest: the one inside Register leaves
// the signals blocked if its caller had blocked them.
Interrupt::CSignalBlock::~CSignalBlock() {
    sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

namespace {

using Interrupt::CSignalBlock;

// rmdir removes only empty folders, hence files in a first pass and folders in a second. With a
// folder in slot 0 and one inside it in slot 1, walking down removes the inner one first.
void RemoveRegistered(bool bFolders) {
    for (int i = kSlotCount - 1; i >= 0; --i) {
        SSlot& slot = g_slots[i];
        if (!slot.m_bUsed || slot.m_bFolder != bFolders) continue;
        if (bFolders)
            rmdir(slot.m_szPath);
        else
            unlink(slot.m_szPath);
    }
}

// The signal's default action ends the process, so that whoever waits sees
// which signal it was; SIGQUIT's dumps no core, the process being marked not
// dumpable (KeepSecretsOutOfCoreDumps).
[[noreturn]] void EndAs(int nSignal) {
    RemoveRegistered(false);
    RemoveRegistered(true);
    signal(nSignal, SIG_DFL);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, nSignal);
    // Inside the handler the signal is blocked, and raise would merely leave it pending.
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    raise(nSignal);
    // Reached only if raise returns; SIGINT, number 2, would then give exit status 130.
    _exit(128 + nSignal);
}

// Only async-signal-safe calls from here on. A second signal while the
// engine winds down ends the program at once.
void OnSignal(int nSignal) {
    // Done before the choice below, so echo is back even if the engine still has to wind down.
    if (g_bTerminalSaved) tcsetattr(g_nTerminal, TCSAFLUSH, &g_terminal);
    if (Cancellation::IsWriting() && Cancellation::GetRequest() == 0) {
        Cancellation::Request(nSignal);
        return;
    }
    EndAs(nSignal);
}

int Register(const std::string& strPath, bool bFolder) {
    // Leaves room for the terminating null: PATH_MAX - 1 characters are the longest path that
    // fits.
    if (strPath.size() >= PATH_MAX) return -1;
    const CSignalBlock block;
    for (int i = 0; i < kSlotCount; ++i) {
        SSlot& slot = g_slots[i];
        if (slot.m_bUsed) continue;
        std::memcpy(slot.m_szPath, strPath.c_str(), strPath.size() + 1);
        slot.m_bFolder = bFolder;
        // Set last, so a slot marked used holds a complete path and kind.
        slot.m_bUsed = 1;
        return i;
    }
    return -1;
}

}  // namespace

namespace Interrupt {

void Install() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Each of the four signals waits while another is being handled, so OnSignal is not
    // interrupted by a second one halfway through its clean-up.
    for (int nSignal : kSignals) sigaddset(&action.sa_mask, nSignal);
    for (int nSignal : kSignals) {
        struct sigaction previous {};
        sigaction(nSignal, nullptr, &previous);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (previous.sa_handler != SIG_IGN) sigaction(nSignal, &action, nullptr);
    }
}

int RegisterFile(const std::string& strPath) {
    return Register(strPath, false);
}

int RegisterFolder(const std::string& strPath) {
    return Register(strPath, true);
}

void Forget(int nSlot) {
    // Accepts the -1 of a failed registration, so callers need not check for it.
    if (nSlot < 0 || nSlot >= kSlotCount) return;
    const CSignalBlock block;
    g_slots[nSlot].m_bUsed = 0;
}

CRemovedOnSignal::CRemovedOnSignal(const std::string& strPath) : m_nSlot(RegisterFile(strPath)) {}

CRemovedOnSignal::~CRemovedOnSignal() {
    Forget(m_nSlot);
}

void EndBySignal(int nSignal) {
    if (g_bTerminalSaved) tcsetattr(g_nTerminal, TCSAFLUSH, &g_terminal);
    EndAs(nSignal);
}

#ifndef MURVANE_CLI_TEST_HOLD_SEAM
void HoldForTest(const char*) {}
#else
void HoldForTest(const char* pszPoint) {
    const char* pszFolder = std::getenv("MURVANE_CLI_TEST_HOLD");
    if (pszFolder == nullptr || *pszFolder == '\0') return;
    const std::string strPipe = std::string(pszFolder) + "/" + pszPoint;
    int nPipe = -1;
    do {
        // Opening a named pipe for reading waits until a writer opens it, and read returns 0 once
        // the last writer has closed it. A pipe that does not exist makes open fail, and the
        // program goes on.
        nPipe = open(strPipe.c_str(), O_RDONLY | O_CLOEXEC);
    } while (nPipe < 0 && errno == EINTR);
    if (nPipe < 0) return;
    char buffer[64];
    for (;;) {
        const ssize_t nRead = read(nPipe, buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) break;
    }
    close(nPipe);
}
#endif

void RememberTerminal(int fd, const termios& settings) {
    const CSignalBlock block;
    g_nTerminal = fd;
    g_terminal = settings;
    g_bTerminalSaved = 1;
}

void ForgetTerminal() {
    const CSignalBlock block;
    g_bTerminalSaved = 0;
    g_nTerminal = -1;
}

}  // namespace Interrupt
