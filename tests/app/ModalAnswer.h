#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

// Answers the next modal window that opens while the test waits inside a
// modal loop: it is handed to fnAnswer once it is the active modal widget.
// The attempts run from the event loop, so they go on inside a nested exec().
inline void AnswerNextModal(std::function<void(QWidget*)> fnAnswer, QWidget* pUnder = nullptr,
                            int nAttempts = 500) {
    QTimer::singleShot(10, [fnAnswer = std::move(fnAnswer), pUnder, nAttempts]() mutable {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal != nullptr && pModal != pUnder && pModal->isVisible()) {
            fnAnswer(pModal);
        } else if (nAttempts > 0) {
            AnswerNextModal(std::move(fnAnswer), pUnder, nAttempts - 1);
        } else {
            qFatal("no modal window opened");
        }
    });
}

// What a message box said, and closes it with OK.
struct SSeenMessageBox {
    QString strCaption;
    QString strText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool bSeen = false;
};

inline void AnswerNextMessageBox(SSeenMessageBox& seen, QWidget* pUnder = nullptr) {
    AnswerNextModal(
        [&seen](QWidget* pModal) {
            auto* pBox = qobject_cast<QMessageBox*>(pModal);
            if (pBox == nullptr) qFatal("the modal window is not a message box");
            seen = {pBox->windowTitle(), pBox->text(), pBox->icon(), true};
            pBox->button(QMessageBox::Ok)->click();
        },
        pUnder);
}
