#include "DialogPrompts.h"

#include <QFileDialog>

#include "PasswordDlg.h"
#include "VerifyPasswordDlg.h"

const QString CDialogPrompts::s_strImageFilter =
    QStringLiteral("JPEG Files (.jpg) (*.jpg *.jpeg);;All files(*.*) (*)");

QString CDialogPrompts::ChooseImageFile(QWidget* pOwner) {
    return QFileDialog::getOpenFileName(pOwner, QString(), QString(), s_strImageFilter);
}

bool CDialogPrompts::AskNewPassword(QWidget* pOwner) {
    CPasswordDlg dlg(pOwner);
    return dlg.exec() == QDialog::Accepted;
}

bool CDialogPrompts::AskPassword(QWidget* pOwner) {
    CVerifyPasswordDlg dlg(pOwner);
    return dlg.exec() == QDialog::Accepted;
}

void CDialogPrompts::ShowMessage(QWidget* pOwner, const SShellMessage& message) {
    QMessageBox box(message.icon, message.strCaption, message.strText, QMessageBox::Ok, pOwner);
    if (!message.strDetail.isEmpty()) box.setInformativeText(message.strDetail);
    box.exec();
}
