#pragma once

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

#include "ShellPrompts.h"

// Answers the commands' questions from a script and keeps every message they
// show. A question the script has no answer for is answered with Cancel, or
// No.
class CScriptedPrompts : public CShellPrompts {
public:
    QStringList m_files;                        // empty string: Cancel
    QList<std::optional<QString>> m_passwords;  // nullopt: Cancel
    QList<bool> m_stealth;                      // each hide's stealth choice; none: off
    QList<bool> m_answers;                      // to Yes/No questions
    QList<SShellMessage> m_messages;
    QList<SShellMessage> m_questions;
    QStringList m_startPaths;              // where each file dialog was to open
    QList<EPictureUse> m_uses;             // what each picture was chosen for
    QStringList m_saveFiles;               // save dialog answers; empty string: Cancel
    QStringList m_saveNames;               // the name each save dialog proposed
    QStringList m_pictureNames;            // the picture each password was asked for
    std::function<void()> m_fnOnPassword;  // runs when a password is asked for

    QString ChooseImageFile(QWidget*, const QString& strStartAt, EPictureUse use) override {
        m_startPaths << strStartAt;
        m_uses << use;
        return m_files.isEmpty() ? QString() : m_files.takeFirst();
    }
    QString ChooseSaveFile(QWidget*, const QString&, const QString& strFileName, const QString&) override {
        m_saveNames << strFileName;
        return m_saveFiles.isEmpty() ? QString() : m_saveFiles.takeFirst();
    }
    std::optional<SNewPassword> AskNewPassword(QWidget*, const QString& strPictureName) override {
        std::optional<CSecretString> password = Answer(strPictureName);
        const bool bStealth = !m_stealth.isEmpty() && m_stealth.takeFirst();
        if (!password) return std::nullopt;
        return SNewPassword{std::move(*password), bStealth};
    }
    std::optional<CSecretString> AskPassword(QWidget*, const QString& strPictureName) override {
        return Answer(strPictureName);
    }
    bool AskYesNo(QWidget*, const SShellMessage& question) override {
        m_questions << question;
        return !m_answers.isEmpty() && m_answers.takeFirst();
    }
    void ShowMessage(QWidget*, const SShellMessage& message) override { m_messages << message; }

private:
    std::optional<CSecretString> Answer(const QString& strPictureName) {
        m_pictureNames << strPictureName;
        if (m_fnOnPassword) m_fnOnPassword();
        const std::optional<QString> answer = m_passwords.isEmpty() ? std::nullopt : m_passwords.takeFirst();
        if (!answer) return std::nullopt;
        return CSecretString(answer->toStdString());
    }
};

inline bool operator==(const SShellMessage& a, const SShellMessage& b) {
    return a.strCaption == b.strCaption && a.strText == b.strText && a.strDetail == b.strDetail &&
           a.icon == b.icon && a.strAccept == b.strAccept;
}

// Found by QTest through argument-dependent lookup, for failure reports.
inline char* toString(const SShellMessage& message) {
    return qstrdup(QStringLiteral("[%1] %2 | %3 (icon %4)")
                       .arg(message.strCaption, message.strText, message.strDetail)
                       .arg(int(message.icon))
                       .toUtf8()
                       .constData());
}
