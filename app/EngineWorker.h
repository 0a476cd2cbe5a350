#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

// Why an engine call failed, as the user is to be told.
struct SWorkFailure {
    enum class EKind {
        Engine,     // the engine's own text: an "Error" box
        ImagePass,  // the image pass's text: a warning under the program's name
    };
    EKind eKind = EKind::Engine;
    QString strText;
    QString strDetail;  // a second line, when there is more to say
};

// Thrown by work that has its failure ready in the form the user sees.
class CWorkFailure {
public:
    explicit CWorkFailure(SWorkFailure failure) : m_failure(std::move(failure)) {}
    const SWorkFailure& Get() const { return m_failure; }

private:
    SWorkFailure m_failure;
};

// The one thread the engine runs on: key derivation, hiding, retrieving and
// reading pictures, one call at a time in the order they were posted, so a
// capacity read posted during a hide waits for the hide. What the work says
// and how it ended come back to the thread that owns the worker (the UI
// thread) through its event loop.
class CEngineWorker : public QObject {
    Q_OBJECT

public:
    using FnSay = std::function<void(const QString&)>;
    using FnWork = std::function<void(const FnSay& say)>;
    using FnDone = std::function<void(const std::optional<SWorkFailure>& failure)>;

    explicit CEngineWorker(QObject* pParent = nullptr);
    // Waits for the call running and those queued: the engine's file
    // handling is never cut off half-way.
    ~CEngineWorker() override;

    // Queues fnWork; once it has run, fnDone runs on this object's thread
    // with nothing or the failure. Anything fnWork throws is caught there:
    // the engine's exception and CWorkFailure as the user's texts, anything
    // else by its what().
    void Post(FnWork fnWork, FnDone fnDone);
    // Posts fnWork and runs this thread's events until it has ended: the
    // window stays painted and answers while the worker works.
    std::optional<SWorkFailure> Run(FnWork fnWork);
    // Runs fn on this thread, at once, and gives its failure as Post would:
    // for quick checks that need no worker.
    static std::optional<SWorkFailure> CaptureFailure(const std::function<void()>& fn);
    // Calls posted and not yet reported back.
    bool IsBusy() const { return m_nPending > 0; }
    void WaitForIdle();

signals:
    // What the running work says it is doing.
    void said(const QString& strWhat);

private:
    QThreadPool m_pool;
    int m_nPending = 0;
};
