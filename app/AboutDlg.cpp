/*
 * Builds the fixed-size About box: an icon, four text labels and an OK button. The constructor
 * fills the labels from two constant strings and from the static functions that compose the
 * version texts, then places everything in dialog units taken from the dialog's own font. The
 * child widgets belong to the dialog, which deletes them with itself.
 */
#include "AboutDlg.h"

#include <jpeglib.h>
#include <sodium.h>
#include <zlib.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtGlobal>

#include "DialogUnits.h"

#ifndef MURVANE_VERSION
#error "MURVANE_VERSION comes from the project's version in CMakeLists.txt"
#endif

// The # operator does not expand its argument. The outer macro expands LIBJPEG_TURBO_VERSION
// first; used alone, this one would yield that name as text.
#define MURVANE_STRINGIZE_VALUE(x) #x
#define MURVANE_STRINGIZE(x) MURVANE_STRINGIZE_VALUE(x)

const QString CAboutDlg::s_strPurpose =
    QStringLiteral("Hides a typed text message inside a JPEG photograph, under a password.");
const QString CAboutDlg::s_strLicence = QStringLiteral(
    "Free software under the GNU General Public License, version 3 or later (GPL-3.0-or-later).");

QString CAboutDlg::NameAndVersion() {
    return QStringLiteral("Murvane %1").arg(QLatin1String(MURVANE_VERSION));
}

// The Qt, zlib and libsodium versions are asked of the libraries at run time, so they can differ
// from those the program was built with.
QString CAboutDlg::LibraryVersions() {
    // libjpeg-turbo 2 tells its version only to the build.
    return QStringLiteral("Qt %1, libjpeg-turbo %2, zlib %3, libsodium %4")
        .arg(QLatin1String(qVersion()), QLatin1String(MURVANE_STRINGIZE(LIBJPEG_TURBO_VERSION)),
             QLatin1String(zlibVersion()), QLatin1String(sodium_version_string()));
}

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About"));
    const CDialogUnits units = CDialogUnits::FromFont(font());

    const auto makeLabel = [this](const QString& strText, const char* pszName) {
        auto* pLabel = new QLabel(strText, this);
        pLabel->setObjectName(QLatin1String(pszName));
        pLabel->setWordWrap(true);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        pLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return pLabel;
    };
    m_stcIcon = new QLabel(this);
    m_stcIcon->setObjectName(QStringLiteral("m_stcIcon"));
    // The pixmap is square, with both sides measured in horizontal units.
    const int nIconSide = units.X(24);
    m_stcIcon->setPixmap(QApplication::windowIcon().pixmap(nIconSide, nIconSide));
    m_stcVersion = makeLabel(NameAndVersion(), "m_stcVersion");
    QFont bold = m_stcVersion->font();
    bold.setBold(true);
    m_stcVersion->setFont(bold);
    m_stcPurpose = makeLabel(s_strPurpose, "m_stcPurpose");
    m_stcLibraries = makeLabel(LibraryVersions(), "m_stcLibraries");
    m_stcLicence = makeLabel(s_strLicence, "m_stcLicence");
    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setObjectName(QStringLiteral("m_btnOk"));
    m_btnOk->setDefault(true);

    // The template keeps a margin of 7 units: the labels end at 38 + 174 = 212 of 219, the button
    // at 92 + 14 = 106 of 113.
    units.FixSize(this, 219, 113);
    units.Place(m_stcIcon, 7, 7, 24, 24);
    units.Place(m_stcVersion, 38, 7, 174, 10);
    units.Place(m_stcPurpose, 38, 19, 174, 18);
    units.Place(m_stcLibraries, 38, 41, 174, 18);
    units.Place(m_stcLicence, 38, 63, 174, 26);
    units.Place(m_btnOk, 84, 92, 50, 14);

    connect(m_btnOk, &QPushButton::clicked, this, &CAboutDlg::accept);
}
