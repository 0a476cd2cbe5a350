/*
 * Carries an exception from a thread back to its owner: Run stores it in m_pFailure, which Join
 * reads only once the thread has ended, so no lock is needed. Work without a thread is marked by
 * m_bPending and goes through the same Run.
 */
#include "base/BesideTask.h"

#include <system_error>
#include <utility>

CBesideTask::CBesideTask(std::function<void()> work, std::function<void()> stop, EStart start)
    : m_work(std::move(work)), m_stop(std::move(stop)) {
    if (start == EStart::InTurn) {
        m_bPending = true;
        return;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_bPending = true;
    }
}

CBesideTask::~CBesideTask() {
    if (!m_thread.joinable()) return;
    if (m_stop) m_stop();
    m_thread.join();
}

void CBesideTask::Run() noexcept {
    try {
        m_work();
    } catch (...) {
        m_pFailure = std::current_exception();
    }
}

void CBesideTask::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    } else if (m_bPending) {
        // Cleared first, so a second Join does not run the work again.
        m_bPending = false;
        Run();
    }
    // The exchange empties m_pFailure, so the exception is thrown only once.
    if (m_pFailure) std::rethrow_exception(std::exchange(m_pFailure, nullptr));
}

void RunSideBySide(const std::function<void()>& first, const std::function<void()>& second) {
    CBesideTask task(second);
    first();
    task.Join();
}
