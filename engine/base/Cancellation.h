#pragma once

#include <exception>

// A program that is told to stop (a signal, a window closing) while the
// engine writes a file asks it through Request; the engine looks between the
// stages of a hide, between the encoder's output chunks and right before a
// replacement's rename, and stops there by throwing CCancelled. Unwinding
// then removes the unfinished file, and the file at the output path stays as
// it was: the rename is the commit point.
namespace Cancellation {

// Safe in a signal handler. nReason is the caller's (a signal number), not 0.
void Request(int nReason) noexcept;
// The reason of a pending request; 0 when there is none.
int GetRequest() noexcept;
void ThrowIfRequested();
// For the next operation, once the program has handled the last request.
void Clear() noexcept;

// Whether a replacement file is being written now, which a signal handler
// must leave for the engine to remove. Safe in a signal handler.
bool IsWriting() noexcept;
// Counted by the byte stream while its temporary file exists.
void BeginWriting() noexcept;
void EndWriting() noexcept;

}  // namespace Cancellation

// Not a failure: the text only says where the request was noticed.
class CCancelled : public std::exception {
public:
    explicit CCancelled(int nReason) : m_nReason(nReason) {}
    const char* what() const noexcept override { return "The operation was cancelled"; }
    int GetReason() const noexcept { return m_nReason; }

private:
    int m_nReason;
};
