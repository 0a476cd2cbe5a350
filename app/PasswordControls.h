#pragma once

#include <QString>
#include <initializer_list>

#include "base/SecretString.h"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The controls both password dialogs share, named as the tests find them.

// A one-line field that shows its characters masked.
QLineEdit* MakePasswordEdit(QWidget* pParent, const char* pszName);

// "OK" (the default button, m_btnOk) and "Cancel" (m_btnCancel), made in this
// order so that the tab order follows; OK accepts, Cancel rejects.
void MakeOkCancel(QDialog* pDialog, QPushButton*& pOk, QPushButton*& pCancel);

// "Show password" (m_chkShow): while checked, the fields show their characters.
QCheckBox* MakeShowToggle(QWidget* pParent, std::initializer_list<QLineEdit*> fields);

// "Picture: <name>" (m_stcPicture), the whole name in its tool tip.
QLabel* MakePictureLabel(QWidget* pParent, const QString& strPictureName);
// Once the label has its place: the name shortened in its middle when it does
// not fit, so that its start and its extension stay.
void FitPictureLabel(QLabel* pLabel, const QString& strPictureName);

// The field's text as the engine takes it, UTF-8; the field is emptied.
CSecretString TakeSecret(QLineEdit* pEdit);
