#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The read-me in a window of its own beside the main window, so that it can
// stay open while the user types. Close, Escape and the close box hide it.
class CReadmeDlg : public QDialog {
    Q_OBJECT

public:
    explicit CReadmeDlg(QWidget* pParent = nullptr);

    // Shows strText, read from strPath, and brings the window forward.
    void ShowText(const QString& strText, const QString& strPath);

private:
    QPlainTextEdit* m_editText;
    QPushButton* m_btnClose;
};
