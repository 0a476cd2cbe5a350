#pragma once

#include <QMessageBox>
#include <QString>
#include <optional>

#include "base/SecretString.h"

class QWidget;

// One message box or question as the commands ask for it. strDetail, when not
// empty, is a second, smaller line under the text.
struct SShellMessage {
    QString strCaption;
    QString strText;
    QString strDetail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // A question whose Yes does something named ("Save…") says so on its
    // button, and its No is Cancel; empty for a plain Yes/No question.
    QString strAccept = QString();
};

// What a picture is chosen for: the file dialog's title says it.
enum class EPictureUse { Hide, Retrieve };

// What the Hide password dialog gives on OK.
struct SNewPassword {
    CSecretString password;
    // A sealed record: nobody without the password can tell that the picture
    // holds a message, and a wrong password is not told apart from none.
    bool bStealth = false;
};

// Everything the commands ask the user or tell the user goes through here, so
// that a test can answer in place of a person. Each call is modal and returns
// once answered.
class CShellPrompts {
public:
    virtual ~CShellPrompts() = default;

    // The chosen existing file, or an empty string on Cancel. The dialog
    // opens on strStartAt (the picture chosen last, by a drop for instance)
    // when given, else in the folder a file was chosen from last time.
    virtual QString ChooseImageFile(QWidget* pOwner, const QString& strStartAt, EPictureUse use) = 0;
    // Where to save a file the program cannot put anywhere else: the chosen
    // path, or an empty string on Cancel. The dialog proposes strFileName in
    // the user's pictures folder (else the home folder) and has asked about
    // replacing a file that is there.
    virtual QString ChooseSaveFile(QWidget* pOwner, const QString& strTitle, const QString& strFileName,
                                   const QString& strFilter) = 0;
    // The password, UTF-8 and possibly empty, and the kind of record, on OK;
    // nothing on Cancel. strPictureName names the picture the password is for.
    virtual std::optional<SNewPassword> AskNewPassword(QWidget* pOwner, const QString& strPictureName) = 0;
    // The password on OK; nothing on Cancel.
    virtual std::optional<CSecretString> AskPassword(QWidget* pOwner, const QString& strPictureName) = 0;
    // True for Yes, false for No (the default answer) and for closing the box.
    virtual bool AskYesNo(QWidget* pOwner, const SShellMessage& question) = 0;
    virtual void ShowMessage(QWidget* pOwner, const SShellMessage& message) = 0;
};
