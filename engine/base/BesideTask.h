#pragma once

#include <exception>
#include <functional>
#include <thread>

// Work that runs beside the calling thread: the engine's one way to start a
// thread. The work starts on a thread of its own at construction; Join waits
// for it and throws what it threw, so a failure on either side comes back to
// the caller the same way. Where no thread can be started, the work waits
// and runs at Join on the caller's thread, one after the other, with the
// same results.
//
// Every way out joins: the destructor first calls stop, the caller's way of
// telling work that waits for more (a reader, an indexer) that nothing more
// comes, then waits. Work that was never started is then dropped, and a
// failure nobody joined for is dropped too, since the caller is already
// leaving on a failure of its own.
class CBesideTask {
public:
    // InTurn runs the work at Join as if no thread could be started: the way
    // to test the fallback.
    enum class EStart { Beside, InTurn };

    explicit CBesideTask(std::function<void()> work, std::function<void()> stop = {},
                         EStart start = EStart::Beside);
    ~CBesideTask();
    CBesideTask(const CBesideTask&) = delete;
    CBesideTask& operator=(const CBesideTask&) = delete;

    // Waits for the work (or runs it, where it has no thread) and rethrows
    // its exception. Once; later calls return at once.
    void Join();
    // Whether the work has a thread of its own; false where it runs at Join.
    bool IsBeside() const { return m_thread.joinable(); }

private:
    void Run() noexcept;

    std::function<void()> m_work;
    std::function<void()> m_stop;
    std::exception_ptr m_pFailure;
    std::thread m_thread;
    bool m_bPending = false;  // no thread: the work waits for Join
};

// Runs second beside first, which runs on the calling thread, and returns
// once both are done. first's exception wins over second's, as when they ran
// one after the other.
void RunSideBySide(const std::function<void()>& first, const std::function<void()>& second);
