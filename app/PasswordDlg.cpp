/*
 * Builds the dialog that asks for a new password and closes on OK only when both entries match.
 * The constructor makes the controls, then places them in dialog units. A click on OK reaches the
 * accept override, which either empties the fields and stays open or fills m_password and closes.
 * The caller then takes the password and reads the stealth choice, so the dialog object must still
 * exist after it closes.
 */
#include "PasswordDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "DialogUnits.h"
#include "PasswordControls.h"
#include "base/Messages.h"

// Controls are made in tab order; Qt's focus chain follows creation.
CPasswordDlg::CPasswordDlg(const QString& strPictureName, bool bStealth, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CPasswordDlg"));
    setWindowTitle(QStringLiteral("Password"));
    const CDialogUnits units = CDialogUnits::FromFont(font());

    m_stcPicture = MakePictureLabel(this, strPictureName);
    auto* pLabelPassword = new QLabel(QStringLiteral("Input Password:"), this);
    m_editPassword = MakePasswordEdit(this, "m_editPassword");
    auto* pLabelConfirm = new QLabel(QStringLiteral("Input Password Again:"), this);
    m_editConfirm = MakePasswordEdit(this, "m_editConfirm");
    m_chkShow = MakeShowToggle(this, {m_editPassword, m_editConfirm});
    m_chkStealth =
        new QCheckBox(QStringLiteral("Stealth: only the password can tell the picture holds a message"), this);
    m_chkStealth->setObjectName(QStringLiteral("m_chkStealth"));
    m_chkStealth->setChecked(bStealth);
    m_chkStealth->setToolTip(
        QStringLiteral("Without the password the picture looks like any photo, but a wrong password is then "
                       "answered like a picture without a message."));
    MakeOkCancel(this, m_btnOk, m_btnCancel);
    pLabelPassword->setBuddy(m_editPassword);
    pLabelConfirm->setBuddy(m_editConfirm);

    // The rows share a margin of 7: the fields end at 7 + 236 = 243 of 250, Cancel at 193 + 50 =
    // 243, and the buttons at 107 + 14 = 121 of 128. A new row needs a taller window and lower
    // buttons.
    units.FixSize(this, 250, 128);
    units.Place(m_stcPicture, 7, 7, 236, 8);
    FitPictureLabel(m_stcPicture, strPictureName);
    units.PlaceLabel(pLabelPassword, 7, 22, 54, 8);
    units.Place(m_editPassword, 7, 33, 236, 14);
    units.PlaceLabel(pLabelConfirm, 7, 52, 74, 8);
    units.Place(m_editConfirm, 7, 63, 236, 14);
    units.Place(m_chkShow, 7, 80, 236, 10);
    units.Place(m_chkStealth, 7, 93, 236, 10);
    units.Place(m_btnOk, 139, 107, 50, 14);
    units.Place(m_btnCancel, 193, 107, 50, 14);
    m_editPassword->setFocus();
}

bool CPasswordDlg::IsStealth() const {
    return m_chkStealth->isChecked();
}

// The dialog stays open after a mismatch, with both fields empty, so that
// neither half of a mistyped password lingers.
void CPasswordDlg::accept() {
    // The comparison is exact, so "Abc" and "abc" differ, while two empty fields match and give an
    // empty password.
    if (m_editPassword->text() != m_editConfirm->text()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Murvane"),
                        QString::fromUtf8(Messages::kPasswordsNotIdentical), QMessageBox::Ok, this);
        box.exec();
        m_editPassword->clear();
        m_editConfirm->clear();
        m_editPassword->setFocus();
        return;
    }
    // The password is stored before QDialog::accept, so it is ready when the accepted signal
    // fires. TakeSecret empties only the first field; the second is cleared separately.
    m_password = TakeSecret(m_editPassword);
    m_editConfirm->clear();
    QDialog::accept();
}
