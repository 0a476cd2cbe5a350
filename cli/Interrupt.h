#pragma once

#include <signal.h>
#include <termios.h>

#include <string>

// Ctrl-C, a hang-up, a quit or a kill must neither leave the terminal without
// echo nor leave a copy of the message behind. The handler that Install sets
// up restores the terminal, removes the files and folders registered here
// (files first, then folders, newest first) and then lets the signal end the
// process as it would have, at once. SIGQUIT is one of them, and
// ends the program like SIGTERM: the process being not dumpable, it leaves
// no core.
//
// While the engine writes a replacement file (Cancellation::IsWriting), the
// handler instead asks the engine to stop: the engine removes its file at
// its next check, a chunk of output at most, and the command then ends
// through EndBySignal. A replaced file's rename is the commit point: a signal
// before it leaves the old file, one during it waits for it.
//
// Everything the handler needs is copied into fixed storage when registered,
// since a signal handler may neither allocate nor take locks.
namespace Interrupt {

// The signals above wait while an object of this class lives and arrive when
// it goes. Used around the engine's writing of the output, whose temporary
// file beside the output path only the engine knows and removes: a signal
// then ends the process after the engine has committed or removed it.
class CSignalBlock {
public:
    CSignalBlock();
    ~CSignalBlock();
    CSignalBlock(const CSignalBlock&) = delete;
    CSignalBlock& operator=(const CSignalBlock&) = delete;

private:
    sigset_t m_previous;
};

// A file removed by the handler while this lives. Constructed while signals
// wait (inside a CSignalBlock), right after the file is made, so that no
// moment exists in which a signal would leave it behind; destroyed after the
// file is gone or has been renamed into place.
class CRemovedOnSignal {
public:
    explicit CRemovedOnSignal(const std::string& strPath);
    ~CRemovedOnSignal();
    CRemovedOnSignal(const CRemovedOnSignal&) = delete;
    CRemovedOnSignal& operator=(const CRemovedOnSignal&) = delete;

private:
    int m_nSlot;
};

// For tests that send a signal at a known moment, in the tests' build of the
// program alone (MURVANE_CLI_TEST_HOLD_SEAM): when the environment variable
// MURVANE_CLI_TEST_HOLD names a folder holding a named pipe called pszPoint,
// the program opens that pipe here and reads it to its end, so a test that
// holds the pipe open holds the program at this point. Otherwise, and always
// in the program that is installed, it returns at once.
void HoldForTest(const char* pszPoint);

// Called between the hide's stages and around the writing of the output: a
// signal that arrives while the engine writes a file only asks it to stop
// (Cancellation), since the engine alone knows and removes that file; the
// command then ends through EndBySignal.
[[noreturn]] void EndBySignal(int nSignal);

// Once, before anything is registered.
void Install();

// Returns a slot to pass to Forget once the path is gone or kept on purpose;
// -1 when every slot is taken (the path is then only cleaned up normally).
int RegisterFile(const std::string& strPath);
int RegisterFolder(const std::string& strPath);
void Forget(int nSlot);

// The terminal settings to put back on fd if a signal arrives before
// ForgetTerminal.
void RememberTerminal(int fd, const termios& settings);
void ForgetTerminal();

}  // namespace Interrupt
