#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The program's icon, what it does, its version, the versions of the
// libraries it runs on and its licence; OK, Escape and the close box end it.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    static QString NameAndVersion();
    // "Qt 6.4.2, libjpeg-turbo 2.1.5, zlib 1.2.13, libsodium 1.0.18"
    static QString LibraryVersions();
    static const QString s_strPurpose;
    static const QString s_strLicence;

private:
    QLabel* m_stcIcon;
    QLabel* m_stcVersion;
    QLabel* m_stcPurpose;
    QLabel* m_stcLibraries;
    QLabel* m_stcLicence;
    QPushButton* m_btnOk;
};
