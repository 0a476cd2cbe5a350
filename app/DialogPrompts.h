#pragma once

#include "ShellPrompts.h"

// The prompts a person sees: the open-file dialog, the two password dialogs
// and message boxes.
class CDialogPrompts : public CShellPrompts {
public:
    QString ChooseImageFile(QWidget* pOwner, const QString& strStartAt, EPictureUse use) override;
    QString ChooseSaveFile(QWidget* pOwner, const QString& strTitle, const QString& strFileName,
                           const QString& strFilter) override;
    // The stealth choice starts as it was left at the last OK (QSettings
    // "hide/stealth"), off the first time.
    std::optional<SNewPassword> AskNewPassword(QWidget* pOwner, const QString& strPictureName) override;
    std::optional<CSecretString> AskPassword(QWidget* pOwner, const QString& strPictureName) override;
    bool AskYesNo(QWidget* pOwner, const SShellMessage& question) override;
    void ShowMessage(QWidget* pOwner, const SShellMessage& message) override;

    // The open-file dialog's filters: JPEG files, every picture Qt reads
    // (PictureFilter), all files. The dialog starts with the first, or with
    // the second when it opens on a picture of another kind.
    static QString ImageFilter();
    static QString PictureFilter();
    static const QString s_strJpegFilter;
    // Where the open-file dialog starts without a picture to open on: the
    // folder of the file chosen last (QSettings "files/lastFolder"), else
    // the user's pictures folder when there is one, else the home folder.
    static QString StartFolder();
    static void RememberFolderOf(const QString& strChosenPath);
    // The user's pictures folder when there is one, else the home folder.
    static QString PicturesFolder();
};
