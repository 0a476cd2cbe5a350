#pragma once

#include <QDialog>

#include "base/SecretString.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks twice for the password a message is hidden under, and insists that
// both entries are the same; a check box chooses a stealth record. On OK the
// password (possibly empty) is kept for TakePassword and both fields are
// emptied; on Cancel nothing is kept.
class CPasswordDlg : public QDialog {
    Q_OBJECT

public:
    // bStealth: how the stealth check box starts.
    explicit CPasswordDlg(const QString& strPictureName, bool bStealth = false, QWidget* pParent = nullptr);

    // The password taken on OK, once; empty before OK and after.
    CSecretString TakePassword() { return std::move(m_password); }
    bool IsStealth() const;

public slots:
    void accept() override;

private:
    QLabel* m_stcPicture;
    QLineEdit* m_editPassword;
    QLineEdit* m_editConfirm;
    QCheckBox* m_chkShow;
    QCheckBox* m_chkStealth;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
    CSecretString m_password;
};
