#pragma once

#include <signal.h>
#include <termios.h>

#include <string>

// Ctrl-C, a hang-up or a kill must neither leave the terminal without echo
// nor leave a copy of the message behind. The handler that Install sets up
// restores the terminal, removes the files and folders registered here (files
// first, then folders, newest first) and then lets the signal end the process
// as it would have.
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
