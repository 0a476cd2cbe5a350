#pragma once

#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QWidget;

// The application object: the rule that one copy runs per user. A later
// start finds the running copy through a local socket, asks it to come to the
// front (and to choose the picture it was started with, if any) and ends
// without a window.
class CMainApp {
public:
    CMainApp();
    ~CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    // The whole life of the program once QApplication exists: either hands
    // over to the running copy or runs the main window until it closes.
    // strPicture, when not empty, is chosen as a drop would choose it.
    int Run(const QString& strPicture);

    // True when this is the only copy: the server now listens under the name.
    // False when a copy answered; it has been asked to come to the front and
    // to choose strPicture when that is not empty.
    bool ClaimInstance(const QString& strServerName, const QString& strPicture = QString());
    // Releases the name for the next start.
    void ReleaseInstance();
    // The window that a later start brings to the front, and what chooses
    // the picture a later start names.
    void SetMainWindow(QWidget* pMainWnd, std::function<void(const QString&)> fnChoosePicture = {});
    // Restores, raises and activates the main window, and the modal dialog
    // open over it, if any.
    void BringToFront();

    // The per-user name of the single-instance server.
    static QString InstanceServerName();

private:
    void OnNewConnection();
    void OnRequest(const QByteArray& line);

    std::unique_ptr<QLocalServer> m_pServer;
    QWidget* m_pMainWnd = nullptr;
    std::function<void(const QString&)> m_fnChoosePicture;
};

extern CMainApp theApp;
