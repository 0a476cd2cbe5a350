/*
 * Builds the widgets a password dialog needs and takes the typed password out of its field. The
 * makers give each widget a parent, which owns it. The picture label is fitted after layout, and
 * TakeSecret is called once the entry is accepted.
 */
#include "PasswordControls.h"

#include <sodium.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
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
    // Buttons in a dialog are auto-default unless told otherwise, and a focused Cancel would then
    // take Enter; this leaves Enter to OK.
    pCancel->setAutoDefault(false);
    QObject::connect(pOk, &QPushButton::clicked, pDialog, &QDialog::accept);
    QObject::connect(pCancel, &QPushButton::clicked, pDialog, &QDialog::reject);
}

QCheckBox* MakeShowToggle(QWidget* pParent, std::initializer_list<QLineEdit*> fields) {
    auto* pToggle = new QCheckBox(QStringLiteral("&Show password"), pParent);
    pToggle->setObjectName(QStringLiteral("m_chkShow"));
    // The lambda outlives this call but the initializer list's array does not, so the pointers are
    // copied into a list it can capture.
    const QList<QLineEdit*> edits(fields);
    QObject::connect(pToggle, &QCheckBox::toggled, pParent, [edits](bool bShow) {
        for (QLineEdit* pEdit : edits) pEdit->setEchoMode(bShow ? QLineEdit::Normal : QLineEdit::Password);
    });
    return pToggle;
}

QLabel* MakePictureLabel(QWidget* pParent, const QString& strPictureName) {
    auto* pLabel = new QLabel(pParent);
    pLabel->setObjectName(QStringLiteral("m_stcPicture"));
    pLabel->setText(QStringLiteral("Picture: ") + strPictureName);
    pLabel->setToolTip(strPictureName);
    return pLabel;
}

void FitPictureLabel(QLabel* pLabel, const QString& strPictureName) {
    const QString strPrefix = QStringLiteral("Picture: ");
    const QFontMetrics metrics(pLabel->font());
    // A label 300 pixels wide with a 50 pixel prefix leaves 250 for the name; a negative result
    // counts as 0 below.
    const int nRoom = pLabel->width() - metrics.horizontalAdvance(strPrefix);
    pLabel->setText(strPrefix + metrics.elidedText(strPictureName, Qt::ElideMiddle, std::max(nRoom, 0)));
}

CSecretString TakeSecret(QLineEdit* pEdit) {
    QByteArray utf8 = pEdit->text().toUtf8();
    CSecretString secret(utf8.constData(), static_cast<size_t>(utf8.size()));
    // Zeroes the UTF-8 copy before its buffer is freed; unlike a plain memset, this call is not
    // optimised away.
    sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
    pEdit->clear();
    return secret;
}
