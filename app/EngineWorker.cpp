#include "EngineWorker.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <cstring>
#include <new>

#include "base/EngineException.h"

namespace {

// "/home/ann/Pictures/x.jpg (Permission denied)", as the command-line
// program names a file and the system's reason; empty for a failure about
// no file.
QString FileLineOf(const CEngineException& e) {
    if (e.GetPath().empty()) return QString();
    QString strLine = QDir::toNativeSeparators(QFile::decodeName(QByteArray::fromStdString(e.GetPath())));
    if (e.GetSystemError() != 0)
        strLine += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(e.GetSystemError())));
    return strLine;
}

// The lines under the text: the file and the reason, then what the engine
// adds (that the picture is damaged), each where there is one.
QString DetailOf(const CEngineException& e) {
    const QString strFileLine = FileLineOf(e);
    const QString strEngineLine = QString::fromUtf8(e.GetDetail());
    if (strFileLine.isEmpty() || strEngineLine.isEmpty()) return strFileLine + strEngineLine;
    return strFileLine + QLatin1Char('\n') + strEngineLine;
}

std::optional<SWorkFailure> Capture(const CEngineWorker::FnWork& fnWork, const CEngineWorker::FnSay& say) {
    try {
        fnWork(say);
        return std::nullopt;
    } catch (const CWorkFailure& failure) {
        return failure.Get();
    } catch (const CEngineException& e) {
        return SWorkFailure{SWorkFailure::EKind::Engine, QString::fromUtf8(e.GetText()), DetailOf(e)};
    } catch (const std::bad_alloc&) {
        return SWorkFailure{SWorkFailure::EKind::Engine, QStringLiteral("Not enough memory for this picture."),
                            QString()};
    } catch (const std::exception& e) {
        return SWorkFailure{SWorkFailure::EKind::Engine, QString::fromLocal8Bit(e.what()), QString()};
    }
}

}  // namespace

std::optional<SWorkFailure> CEngineWorker::CaptureFailure(const std::function<void()>& fn) {
    return Capture([&](const FnSay&) { fn(); }, [](const QString&) {});
}

CEngineWorker::CEngineWorker(QObject* pParent) : QObject(pParent) {
    m_pool.setMaxThreadCount(1);
}

CEngineWorker::~CEngineWorker() {
    WaitForIdle();
}

void CEngineWorker::WaitForIdle() {
    m_pool.waitForDone();
}

void CEngineWorker::Post(FnWork fnWork, FnDone fnDone) {
    ++m_nPending;
    m_pool.start([this, fnWork = std::move(fnWork), fnDone = std::move(fnDone)]() mutable {
        // The worker outlives every call it runs (its destructor waits), so
        // posting back to it from here is safe.
        const FnSay say = [this](const QString& strWhat) {
            QMetaObject::invokeMethod(
                this, [this, strWhat] { emit said(strWhat); }, Qt::QueuedConnection);
        };
        std::optional<SWorkFailure> failure = Capture(fnWork, say);
        QMetaObject::invokeMethod(
            this,
            [this, fnDone = std::move(fnDone), failure = std::move(failure)] {
                --m_nPending;
                fnDone(failure);
            },
            Qt::QueuedConnection);
    });
}

std::optional<SWorkFailure> CEngineWorker::Run(FnWork fnWork) {
    QEventLoop loop;
    bool bDone = false;
    std::optional<SWorkFailure> result;
    Post(std::move(fnWork), [&](const std::optional<SWorkFailure>& failure) {
        result = failure;
        bDone = true;
        loop.quit();
    });
    while (!bDone) loop.exec();
    return result;
}
