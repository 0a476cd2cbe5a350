#include "PasswordControls.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

QLineEdit* MakePasswordEdit(QWidget* pParent, const char* pszName) {
    auto* pEdit = new QLineEdit(pParent);
    pEdit->setObjectName(QLatin1String(pszName));
    pEdit->setEchoMode(QLineEdit::Password);
    return pEdit;
}

void MakeOkCancel(QDialog* pDialog, QPushButton*& pOk, QPushButton*& pCancel) {
    pOk = new QPushButton(QStringLiteral("OK"), pDialog);
    pOk->setObjectName(QStringLiteral("m_btnOk"));
    pOk->setDefault(true);
    pCancel = new QPushButton(QStringLiteral("Cancel"), pDialog);
    pCancel->setObjectName(QStringLiteral("m_btnCancel"));
    pCancel->setAutoDefault(false);
    QObject::connect(pOk, &QPushButton::clicked, pDialog, &QDialog::accept);
    QObject::connect(pCancel, &QPushButton::clicked, pDialog, &QDialog::reject);
}
