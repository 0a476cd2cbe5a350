#pragma once

#include <QDialog>

#include "base/SecretString.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks once for the password a message was hidden under. On OK the password
// (possibly empty) is kept for TakePassword and the field is emptied; on
// Cancel nothing is kept.
class CVerifyPasswordDlg : public QDialog {
    Q_OBJECT

public:
    explicit CVerifyPasswordDlg(const QString& strPictureName, QWidget* pParent = nullptr);

    // The password taken on OK, once; empty before OK and after.
    CSecretString TakePassword() { return std::move(m_password); }

public slots:
    void accept() override;

private:
    QLabel* m_stcPicture;
    QLineEdit* m_editPassword;
    QCheckBox* m_chkShow;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
    CSecretString m_password;
};
