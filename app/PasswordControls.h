#pragma once

class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

// The controls both password dialogs share, named as the tests find them.

// A one-line field that shows its characters masked.
QLineEdit* MakePasswordEdit(QWidget* pParent, const char* pszName);

// "OK" (the default button, m_btnOk) and "Cancel" (m_btnCancel), made in this
// order so that the tab order follows; OK accepts, Cancel rejects.
void MakeOkCancel(QDialog* pDialog, QPushButton*& pOk, QPushButton*& pCancel);
