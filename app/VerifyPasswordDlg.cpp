/*
 * Builds a small fixed-size dialog around one password field. The constructor first makes the
 * controls and then places them in dialog units derived from the font; accept stores the typed
 * text in m_password, where the caller collects it afterwards.
 */
#include "VerifyPasswordDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "DialogUnits.h"
#include "PasswordControls.h"

// Controls are made in tab order; Qt's focus chain follows creation.
CVerifyPasswordDlg::CVerifyPasswordDlg(const QString& strPictureName, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CVerifyPasswordDlg"));
    setWindowTitle(QStringLiteral("Password"));
    const CDialogUnits units = CDialogUnits::FromFont(font());

    m_stcPicture = MakePictureLabel(this, strPictureName);
    auto* pLabelPassword = new QLabel(QStringLiteral("Input Password:"), this);
    m_editPassword = MakePasswordEdit(this, "m_editPassword");
    m_chkShow = MakeShowToggle(this, {m_editPassword});
    MakeOkCancel(this, m_btnOk, m_btnCancel);
    pLabelPassword->setBuddy(m_editPassword);

    units.FixSize(this, 186, 90);
    units.Place(m_stcPicture, 7, 7, 172, 8);
    FitPictureLabel(m_stcPicture, strPictureName);
    units.PlaceLabel(pLabelPassword, 7, 22, 54, 8);
    units.Place(m_editPassword, 7, 33, 172, 14);
    units.Place(m_chkShow, 7, 50, 172, 10);
    // The right button ends at 129 + 50 = 179, level with the field's right edge at 7 + 172; the
    // gap between the buttons is 6.
    units.Place(m_btnOk, 73, 69, 50, 14);
    units.Place(m_btnCancel, 129, 69, 50, 14);
    m_editPassword->setFocus();
}

void CVerifyPasswordDlg::accept() {
    // Must come before QDialog::accept, which ends the dialog and lets the caller go on to
    // TakePassword.
    m_password = TakeSecret(m_editPassword);
    QDialog::accept();
}
