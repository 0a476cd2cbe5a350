#pragma once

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
