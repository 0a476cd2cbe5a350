#include "VerifyPasswordDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "DialogUnits.h"
#include "MainApp.h"
#include "PasswordControls.h"

// Controls are made in tab order; Qt's focus chain follows creation.
CVerifyPasswordDlg::CVerifyPasswordDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CVerifyPasswordDlg"));
    setWindowTitle(QStringLiteral("Password"));
    const CDialogUnits units = CDialogUnits::FromFont(font());

    auto* pLabelPassword = new QLabel(QStringLiteral("Input Password:"), this);
    m_editPassword = MakePasswordEdit(this, "m_editPassword");
    MakeOkCancel(this, m_btnOk, m_btnCancel);
    pLabelPassword->setBuddy(m_editPassword);

    units.FixSize(this, 186, 90);
    units.PlaceLabel(pLabelPassword, 7, 15, 54, 8);
    units.Place(m_editPassword, 7, 30, 172, 14);
    units.Place(m_btnOk, 73, 69, 50, 14);
    units.Place(m_btnCancel, 129, 69, 50, 14);
}

void CVerifyPasswordDlg::accept() {
    theApp.m_strPassword = m_editPassword->text();
    QDialog::accept();
}
