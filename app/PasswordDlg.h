#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Asks twice for the password a message is hidden under, and insists that
// both entries are the same. On OK the password (possibly empty) goes to
// theApp.m_strPassword; on Cancel nothing is copied.
class CPasswordDlg : public QDialog {
    Q_OBJECT

public:
    explicit CPasswordDlg(QWidget* pParent = nullptr);

    static const QString s_strNotIdentical;

public slots:
    void accept() override;

private:
    QLineEdit* m_editPassword;
    QLineEdit* m_editConfirm;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
};
