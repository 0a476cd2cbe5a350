/*
 * Asks the user for files, passwords and decisions through modal dialogs, and hands the answers
 * back as plain values. A cancelled file dialog gives an empty string, a cancelled password dialog
 * std::nullopt, and a refused question false. QSettings carries two things from one call to the
 * next: the folder of the last picture opened and the last accepted stealth choice.
 */
#include "DialogPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include "PasswordDlg.h"
#include "VerifyPasswordDlg.h"

namespace {

const char s_szLastFolderKey[] = "files/lastFolder";
const char s_szStealthKey[] = "hide/stealth";

}  // namespace

const QString CDialogPrompts::s_strJpegFilter = QStringLiteral("JPEG pictures (*.jpg *.jpeg *.JPG *.JPEG)");

// Each format gives two patterns, so "png" becomes "*.png *.PNG". A suffix in mixed case, such as
// ".Png", matches neither where case counts.
QString CDialogPrompts::PictureFilter() {
    QStringList patterns;
    // The file dialog matches patterns in their letter case.
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QString strSuffix = QString::fromLatin1(format);
        patterns << QStringLiteral("*.") + strSuffix.toLower() << QStringLiteral("*.") + strSuffix.toUpper();
    }
    // A format name without letters, or two names differing only in case, would otherwise repeat a
    // pattern.
    patterns.removeDuplicates();
    return QStringLiteral("All pictures (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// QFileDialog splits the list at ";;". The parts must stay the very strings that ChooseImageFile
// preselects, since a filter is selected by its text.
QString CDialogPrompts::ImageFilter() {
    return s_strJpegFilter + QStringLiteral(";;") + PictureFilter() + QStringLiteral(";;All files (*)");
}

QString CDialogPrompts::StartFolder() {
    const QString strFolder = QSettings().value(QLatin1String(s_szLastFolderKey)).toString();
    // The remembered folder may have been deleted or unmounted since it was stored.
    if (!strFolder.isEmpty() && QFileInfo(strFolder).isDir()) return strFolder;
    return PicturesFolder();
}

QString CDialogPrompts::PicturesFolder() {
    const QString strPictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QFileInfo(strPictures).isDir() ? strPictures : QDir::homePath();
}

void CDialogPrompts::RememberFolderOf(const QString& strChosenPath) {
    QSettings().setValue(QLatin1String(s_szLastFolderKey), QFileInfo(strChosenPath).absolutePath());
}

QString CDialogPrompts::ChooseImageFile(QWidget* pOwner, const QString& strStartAt, EPictureUse use) {
    // A file path as the start selects that file in its folder.
    const QString strStart = strStartAt.isEmpty() ? StartFolder() : strStartAt;
    // A picture that is no .jpg file would not be listed under the first filter.
    const QString strSuffix = QFileInfo(strStartAt).suffix().toLower();
    // For "scan.PNG" the suffix is "png", so the dialog opens on PictureFilter and the file is
    // listed. The dialog also writes the user's final filter into this variable, where it is not
    // used further.
    QString strFilter =
        strStartAt.isEmpty() || strSuffix == QLatin1String("jpg") || strSuffix == QLatin1String("jpeg")
            ? s_strJpegFilter
            : PictureFilter();
    const QString strChosen = QFileDialog::getOpenFileName(
        pOwner,
        use == EPictureUse::Hide ? QStringLiteral("Choose a picture to hide the message in")
                                 : QStringLiteral("Choose a picture to retrieve a message from"),
        strStart, ImageFilter(), &strFilter);
    // Cancelling leaves the remembered folder as it was.
    if (!strChosen.isEmpty()) RememberFolderOf(strChosen);
    return strChosen;
}

// Saving starts in the pictures folder and neither reads nor changes the folder remembered for
// opening.
QString CDialogPrompts::ChooseSaveFile(QWidget* pOwner, const QString& strTitle, const QString& strFileName,
                                       const QString& strFilter) {
    return QFileDialog::getSaveFileName(pOwner, strTitle, QDir(PicturesFolder()).filePath(strFileName),
                                        strFilter);
}

std::optional<SNewPassword> CDialogPrompts::AskNewPassword(QWidget* pOwner, const QString& strPictureName) {
    const bool bStealth = QSettings().value(QLatin1String(s_szStealthKey), false).toBool();
    CPasswordDlg dlg(strPictureName, bStealth, pOwner);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    // Stored only after OK, so a cancelled dialog does not change the next one's starting choice.
    QSettings().setValue(QLatin1String(s_szStealthKey), dlg.IsStealth());
    return SNewPassword{dlg.TakePassword(), dlg.IsStealth()};
}

std::optional<CSecretString> CDialogPrompts::AskPassword(QWidget* pOwner, const QString& strPictureName) {
    CVerifyPasswordDlg dlg(strPictureName, pOwner);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.TakePassword();
}

// With strAccept set, the Yes button carries that text and is paired with Cancel; without it the
// choice is a plain Yes or No. The button's role stays Yes either way, which the returned
// comparison relies on.
bool CDialogPrompts::AskYesNo(QWidget* pOwner, const SShellMessage& question) {
    const QMessageBox::StandardButton no =
        question.strAccept.isEmpty() ? QMessageBox::No : QMessageBox::Cancel;
    QMessageBox box(question.icon, question.strCaption, question.strText, QMessageBox::Yes | no, pOwner);
    if (!question.strDetail.isEmpty()) box.setInformativeText(question.strDetail);
    if (!question.strAccept.isEmpty()) box.button(QMessageBox::Yes)->setText(question.strAccept);
    // Refusing is both the default and the escape button, so a stray Enter, Escape or closing the
    // box gives false.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    return box.exec() == QMessageBox::Yes;
}

void CDialogPrompts::ShowMessage(QWidget* pOwner, const SShellMessage& message) {
    QMessageBox box(message.icon, message.strCaption, message.strText, QMessageBox::Ok, pOwner);
    if (!message.strDetail.isEmpty()) box.setInformativeText(message.strDetail);
    box.exec();
}
