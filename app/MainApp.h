#pragma once

#include <QString>
#include <memory>

class QLocalServer;
class QWidget;

// The application object: the password slot between the password dialogs and
// the commands, and the rule that one copy runs per user. A later start finds
// the running copy through a local socket, asks it to come to the front and
// ends without a window.
class CMainApp {
public:
    CMainApp();
    ~CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    // The whole life of the program once QApplication exists: either hands
    // over to the running copy or runs the main window until it closes.
    int Run();

    // True when this is the only copy: the server now listens under the name.
    // False when a copy answered; it has been asked to come to the front.
    bool ClaimInstance(const QString& strServerName);
    // Releases the name for the next start.
    void ReleaseInstance();
    // The window that a later start brings to the front.
    void SetMainWindow(QWidget* pMainWnd) { m_pMainWnd = pMainWnd; }
    // Restores, raises and activates the main window, and the modal dialog
    // open over it, if any.
    void BringToFront();

    // Overwrites the password and empties the slot.
    void ForgetPassword();

    // The per-user name of the single-instance server.
    static QString InstanceServerName();

    // Set by the password dialogs on OK, read by the command that showed
    // them, and emptied before and after each command.
    QString m_strPassword;

private:
    void OnNewConnection();

    std::unique_ptr<QLocalServer> m_pServer;
    QWidget* m_pMainWnd = nullptr;
};

extern CMainApp theApp;
