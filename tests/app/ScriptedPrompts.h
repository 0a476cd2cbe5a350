#pragma once

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

#include "MainApp.h"
#include "ShellPrompts.h"

// Answers the commands' questions from a script and keeps every message they
// show. A question the script has no answer for is answered with Cancel.
class CScriptedPrompts : public CShellPrompts {
public:
    QStringList m_files;                        // empty string: Cancel
    QList<std::optional<QString>> m_passwords;  // nullopt: Cancel
    QList<SShellMessage> m_messages;
    bool m_bSlotEmptyWhenAsked = true;     // theApp.m_strPassword at each password question
    std::function<void()> m_fnOnPassword;  // runs when a password is asked for

    QString ChooseImageFile(QWidget*) override { return m_files.isEmpty() ? QString() : m_files.takeFirst(); }
    bool AskNewPassword(QWidget*) override { return Answer(); }
    bool AskPassword(QWidget*) override { return Answer(); }
    void ShowMessage(QWidget*, const SShellMessage& message) override { m_messages << message; }

private:
    bool Answer() {
        m_bSlotEmptyWhenAsked = m_bSlotEmptyWhenAsked && theApp.m_strPassword.isEmpty();
        if (m_fnOnPassword) m_fnOnPassword();
        const std::optional<QString> answer = m_passwords.isEmpty() ? std::nullopt : m_passwords.takeFirst();
        if (!answer) return false;
        theApp.m_strPassword = *answer;
        return true;
    }
};

inline bool operator==(const SShellMessage& a, const SShellMessage& b) {
    return a.strCaption == b.strCaption && a.strText == b.strText && a.strDetail == b.strDetail &&
           a.icon == b.icon;
}

// Found by QTest through argument-dependent lookup, for failure reports.
inline char* toString(const SShellMessage& message) {
    return qstrdup(QStringLiteral("[%1] %2 | %3 (icon %4)")
                       .arg(message.strCaption, message.strText, message.strDetail)
                       .arg(int(message.icon))
                       .toUtf8()
                       .constData());
}
