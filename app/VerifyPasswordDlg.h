#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Asks once for the password a message was hidden under. On OK the password
// (possibly empty) goes to theApp.m_strPassword; on Cancel nothing is copied.
class CVerifyPasswordDlg : public QDialog {
    Q_OBJECT

public:
    explicit CVerifyPasswordDlg(QWidget* pParent = nullptr);

public slots:
    void accept() override;

private:
    QLineEdit* m_editPassword;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
};
