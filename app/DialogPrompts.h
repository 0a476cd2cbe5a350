#pragma once

#include "ShellPrompts.h"

// The prompts a person sees: the open-file dialog, the two password dialogs
// and message boxes.
class CDialogPrompts : public CShellPrompts {
public:
    QString ChooseImageFile(QWidget* pOwner) override;
    bool AskNewPassword(QWidget* pOwner) override;
    bool AskPassword(QWidget* pOwner) override;
    void ShowMessage(QWidget* pOwner, const SShellMessage& message) override;

    // The open-file dialog's two filters.
    static const QString s_strImageFilter;
};
