#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

#include "PicturePreview.h"

class CShellPrompts;
class QFrame;
class QPlainTextEdit;
class QPushButton;
class QTemporaryDir;

// The program's one window: the message editor, the picture preview and the
// five command buttons. Hide and Retrieve do the program's work; each runs to
// its end inside the button's click, the engine call holding the window.
class CMainDlg : public QDialog {
    Q_OBJECT

public:
    explicit CMainDlg(CShellPrompts& prompts, QWidget* pParent = nullptr);
    ~CMainDlg() override;

    void OnHide();
    void OnRetrieve();
    void OnHelp();
    void OnAbout();
    void OnExit();

    // The file Hide writes for a chosen picture, beside it: the file name in
    // lower case with "_new" put before every ".jpg" in it, else before every
    // ".jpeg", else before every "."; a name without a dot gets "_new" at its
    // end. The folder is kept as it is, letter case included.
    static QString MakeOutputPath(const QString& strChosenPath);
    // The read-me beside the program, else the installed one; empty if neither.
    static QString FindReadme(const QString& strProgramDir);

    const QString& GetImagePath() const { return m_strImagePath; }
    const CPicturePreview& GetPreview() const { return m_preview; }

    static const QString s_strHidden;
    static const QString s_strAppTitle;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void CreateControls();
    void SetImagePath(const QString& strPath);
    std::optional<QString> HideMessage(const QString& strOutputPath, const std::string& strPassword);
    std::optional<QString> RetrieveMessage(const std::string& strPassword, QString& strMessage);
    std::string SaveMessageToFile(const QTemporaryDir& dir);
    QString LoadMessageFromFile(const std::string& strPath);
    void ShowError(const QString& strText);
    void ShowAppMessage(const QString& strText);

    CShellPrompts& m_prompts;
    CPicturePreview m_preview;
    QString m_strImagePath;
    QPlainTextEdit* m_editMessage = nullptr;
    QFrame* m_stcFrame = nullptr;
    QWidget* m_stcPreview = nullptr;
    QPushButton* m_btnHide = nullptr;
    QPushButton* m_btnRetrieve = nullptr;
    QPushButton* m_btnHelp = nullptr;
    QPushButton* m_btnAbout = nullptr;
    QPushButton* m_btnExit = nullptr;
};
