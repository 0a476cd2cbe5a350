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

const QString CDialogPrompts::s_strJpegFilter = QStringLiteral("JPEG Files (.jpg) (*.jpg *.jpeg)");

QString CDialogPrompts::PictureFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    patterns.removeDuplicates();
    return QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString CDialogPrompts::ImageFilter() {
    return s_strJpegFilter + QStringLiteral(";;") + PictureFilter() + QStringLiteral(";;All files(*.*) (*)");
}

QString CDialogPrompts::StartFolder() {
    const QString strFolder = QSettings().value(QLatin1String(s_szLastFolderKey)).toString();
    if (!strFolder.isEmpty() && QFileInfo(strFolder).isDir()) return strFolder;
    const QString strPictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QFileInfo(strPictures).isDir() ? strPictures : QDir::homePath();
}

void CDialogPrompts::RememberFolderOf(const QString& strChosenPath) {
    QSettings().setValue(QLatin1String(s_szLastFolderKey), QFileInfo(strChosenPath).absolutePath());
}

QString CDialogPrompts::ChooseImageFile(QWidget* pOwner, const QString& strStartAt) {
    // A file path as the start selects that file in its folder.
    const QString strStart = strStartAt.isEmpty() ? StartFolder() : strStartAt;
    // A picture that is no .jpg file would not be listed under the first filter.
    const QString strSuffix = QFileInfo(strStartAt).suffix().toLower();
    QString strFilter =
        strStartAt.isEmpty() || strSuffix == QLatin1String("jpg") || strSuffix == QLatin1String("jpeg")
            ? s_strJpegFilter
            : PictureFilter();
    const QString strChosen =
        QFileDialog::getOpenFileName(pOwner, QString(), strStart, ImageFilter(), &strFilter);
    if (!strChosen.isEmpty()) RememberFolderOf(strChosen);
    return strChosen;
}

std::optional<SNewPassword> CDialogPrompts::AskNewPassword(QWidget* pOwner, const QString& strPictureName) {
    const bool bStealth = QSettings().value(QLatin1String(s_szStealthKey), false).toBool();
    CPasswordDlg dlg(strPictureName, bStealth, pOwner);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    QSettings().setValue(QLatin1String(s_szStealthKey), dlg.IsStealth());
    return SNewPassword{dlg.TakePassword(), dlg.IsStealth()};
}

std::optional<CSecretString> CDialogPrompts::AskPassword(QWidget* pOwner, const QString& strPictureName) {
    CVerifyPasswordDlg dlg(strPictureName, pOwner);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.TakePassword();
}

bool CDialogPrompts::AskYesNo(QWidget* pOwner, const SShellMessage& question) {
    QMessageBox box(question.icon, question.strCaption, question.strText, QMessageBox::Yes | QMessageBox::No,
                    pOwner);
    if (!question.strDetail.isEmpty()) box.setInformativeText(question.strDetail);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void CDialogPrompts::ShowMessage(QWidget* pOwner, const SShellMessage& message) {
    QMessageBox box(message.icon, message.strCaption, message.strText, QMessageBox::Ok, pOwner);
    if (!message.strDetail.isEmpty()) box.setInformativeText(message.strDetail);
    box.exec();
}
