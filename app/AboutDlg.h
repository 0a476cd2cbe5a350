#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The program's name and version; OK, Escape and the close box end it.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    static const QString s_strNameAndVersion;

private:
    QLabel* m_stcVersion;
    QPushButton* m_btnOk;
};
