#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "EngineTasks.h"
#include "EngineWorker.h"
#include "PicturePreview.h"
#include "ShellPrompts.h"

class CReadmeDlg;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The program's one window: the message editor, the picture preview with its
// status line, and the five command buttons. Hide and Retrieve do the
// program's work on the engine worker; while it works the window stays
// painted, says what it is doing and takes no other command.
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

    // Chooses a picture as a drop or the command line does: it is shown, its
    // capacity is read on the worker, and the next file dialog opens on it.
    // A file that cannot be read or is no picture is reported (bReport) in
    // one box.
    void ChoosePicture(const QString& strPath, bool bReport = true);

    // Exit, Escape and the close box come here. With text in the editor that
    // has not been hidden (or was changed since), it asks first; while the
    // worker runs a command, it asks whether to quit once the command ends.
    void done(int nResult) override;

    // The file Hide writes for a chosen picture, beside it: its name as it
    // stands, "_new" before the last extension. A JPEG (bJpeg, by content)
    // keeps a .jpg or .jpeg extension in its own letter case; any other
    // picture, and a JPEG named otherwise, gets ".jpg" in place of its last
    // extension (drawing.png gives drawing_new.jpg).
    static QString MakeOutputPath(const QString& strChosenPath, bool bJpeg);
    // The read-me beside the program (the build copies it there), else the
    // installed one; empty if neither.
    static QString FindReadme(const QString& strProgramDir);

    const QString& GetImagePath() const { return m_strImagePath; }
    const CPicturePreview& GetPreview() const { return m_preview; }
    // The chosen picture's figures, once the worker has read them.
    const std::optional<SPictureFacts>& GetPictureFacts() const { return m_facts; }
    // The line under the preview.
    QString GetStatusText() const;
    // A command's engine call is running.
    bool IsBusy() const { return m_bBusy; }

    static const QString s_strAppTitle;

signals:
    // Each text the line under the preview takes, as it is shown.
    void statusShown(const QString& strText);

protected:
    void resizeEvent(QResizeEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    void CreateControls();
    void ShowPicture(const QString& strPath);
    void ReadPicture(const QString& strPath, const std::shared_ptr<CPictureForHide>& pForHide);
    std::optional<QString> ChooseOutput(const QString& strBeside);
    bool ConfirmReplace(const QString& strOutputPath);
    std::optional<SWorkFailure> RefusePicture(const QString& strPath, bool bJpegOnly) const;
    void OfferToSave(const SRetrievedMessage& retrieved);
    std::optional<SNewPassword> AskNewPassword(const QString& strPicture);
    std::optional<SWorkFailure> RunCommandWork(const QString& strActivity, CEngineWorker::FnWork fnWork);
    bool FinishQuitIfAsked();
    void SetBusy(bool bBusy, const QString& strActivity = QString());
    void ReplaceText(const QString& strText);
    QByteArray MessageBytes() const;
    bool HasUnsavedText() const;
    void UpdateStatus();
    void ShowStatus(const QString& strText, bool bWarning);
    void ShowFailure(const SWorkFailure& failure);
    void ShowError(const QString& strText, const QString& strDetail = QString());
    void ShowAppMessage(const QString& strText);

    CShellPrompts& m_prompts;
    CEngineWorker m_worker;
    CPicturePreview m_preview;
    QString m_strImagePath;
    QString m_strLastWritten;  // by the last Hide, until another picture is chosen
    int m_nChoice = 0;  // counts choices, so a late capacity read of an older one is dropped
    std::optional<SPictureFacts> m_facts;
    QString m_strFactsFailure;
    bool m_bBusy = false;
    bool m_bQuitWhenIdle = false;
    int m_nQuitResult = QDialog::Rejected;

    QPlainTextEdit* m_editMessage = nullptr;
    QFrame* m_stcFrame = nullptr;
    QWidget* m_stcPreview = nullptr;
    QLabel* m_stcStatus = nullptr;
    QProgressBar* m_prgBusy = nullptr;
    QPushButton* m_btnHide = nullptr;
    QPushButton* m_btnRetrieve = nullptr;
    QPushButton* m_btnHelp = nullptr;
    QPushButton* m_btnAbout = nullptr;
    QPushButton* m_btnExit = nullptr;
    CReadmeDlg* m_pReadme = nullptr;
    // The controls right of the editor and where the template puts them;
    // they keep their place from the window's right edge.
    std::vector<std::pair<QWidget*, QRect>> m_rightColumn;
};
