#include "PasswordDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "DialogUnits.h"
#include "MainApp.h"
#include "PasswordControls.h"

const QString CPasswordDlg::s_strNotIdentical =
    QStringLiteral("Password is not identical, please input them again!");

// Controls are made in tab order; Qt's focus chain follows creation.
CPasswordDlg::CPasswordDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CPasswordDlg"));
    setWindowTitle(QStringLiteral("Password"));
    const CDialogUnits units = CDialogUnits::FromFont(font());

    auto* pLabelPassword = new QLabel(QStringLiteral("Input Password:"), this);
    m_editPassword = MakePasswordEdit(this, "m_editPassword");
    auto* pLabelConfirm = new QLabel(QStringLiteral("Input Password Again:"), this);
    m_editConfirm = MakePasswordEdit(this, "m_editConfirm");
    MakeOkCancel(this, m_btnOk, m_btnCancel);
    pLabelPassword->setBuddy(m_editPassword);
    pLabelConfirm->setBuddy(m_editConfirm);

    units.FixSize(this, 186, 90);
    units.PlaceLabel(pLabelPassword, 7, 7, 54, 8);
    units.Place(m_editPassword, 7, 19, 172, 14);
    units.PlaceLabel(pLabelConfirm, 7, 38, 74, 8);
    units.Place(m_editConfirm, 7, 49, 172, 14);
    units.Place(m_btnOk, 75, 69, 50, 14);
    units.Place(m_btnCancel, 129, 69, 50, 14);
}

// The dialog stays open after a mismatch, with both fields empty, so that
// neither half of a mistyped password lingers.
void CPasswordDlg::accept() {
    if (m_editPassword->text() != m_editConfirm->text()) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), s_strNotIdentical, QMessageBox::Ok,
                        this);
        box.exec();
        m_editPassword->clear();
        m_editConfirm->clear();
        m_editPassword->setFocus();
        return;
    }
    theApp.m_strPassword = m_editPassword->text();
    QDialog::accept();
}
