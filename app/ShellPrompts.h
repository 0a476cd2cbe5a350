#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// One message box as the commands ask for it. strDetail, when not empty, is
// a second, smaller line under the text.
struct SShellMessage {
    QString strCaption;
    QString strText;
    QString strDetail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Everything the commands ask the user or tell the user goes through here, so
// that a test can answer in place of a person. Each call is modal and returns
// once answered.
class CShellPrompts {
public:
    virtual ~CShellPrompts() = default;

    // The chosen existing file, or an empty string on Cancel.
    virtual QString ChooseImageFile(QWidget* pOwner) = 0;
    // True on OK, with the password (possibly empty) in theApp.m_strPassword;
    // on Cancel that slot is left as it was.
    virtual bool AskNewPassword(QWidget* pOwner) = 0;
    virtual bool AskPassword(QWidget* pOwner) = 0;
    virtual void ShowMessage(QWidget* pOwner, const SShellMessage& message) = 0;
};
