#include "MainApp.h"

#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include "DialogPrompts.h"
#include "MainDlg.h"

CMainApp theApp;

namespace {

const char s_szActivate[] = "activate\n";
// A running copy answers at once; a hung one should not hold a new start for long.
constexpr int s_nConnectTimeoutMs = 2000;

bool AskRunningCopyToShow(const QString& strServerName) {
    QLocalSocket socket;
    socket.connectToServer(strServerName);
    if (!socket.waitForConnected(s_nConnectTimeoutMs)) return false;
    socket.write(s_szActivate);
    socket.waitForBytesWritten(s_nConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

CMainApp::CMainApp() = default;

CMainApp::~CMainApp() = default;

int CMainApp::Run() {
    if (!ClaimInstance(InstanceServerName())) return 0;
    CDialogPrompts prompts;
    CMainDlg dlg(prompts);
    SetMainWindow(&dlg);
    dlg.exec();
    SetMainWindow(nullptr);
    ForgetPassword();
    // The server's socket notifier needs the event dispatcher, which goes
    // with QApplication; theApp itself outlives both.
    ReleaseInstance();
    return 0;
}

bool CMainApp::ClaimInstance(const QString& strServerName) {
    if (AskRunningCopyToShow(strServerName)) return false;
    // Nobody answered: whatever socket file is left under the name belongs
    // to a copy that did not end cleanly.
    QLocalServer::removeServer(strServerName);
    m_pServer = std::make_unique<QLocalServer>();
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(m_pServer.get(), &QLocalServer::newConnection, m_pServer.get(),
                     [this] { OnNewConnection(); });
    // A name that cannot be taken costs only the single-instance rule.
    m_pServer->listen(strServerName);
    return true;
}

void CMainApp::ReleaseInstance() {
    m_pServer.reset();
}

void CMainApp::OnNewConnection() {
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        QObject::connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        const auto readRequest = [this, pSocket] {
            if (pSocket->canReadLine() && pSocket->readLine() == s_szActivate) BringToFront();
        };
        QObject::connect(pSocket, &QLocalSocket::readyRead, pSocket, readRequest);
        // The request may already be buffered, in which case no readyRead follows.
        readRequest();
    }
}

void CMainApp::BringToFront() {
    if (m_pMainWnd == nullptr) return;
    if (m_pMainWnd->isMinimized())
        m_pMainWnd->setWindowState(m_pMainWnd->windowState() & ~Qt::WindowMinimized);
    m_pMainWnd->show();
    m_pMainWnd->raise();
    m_pMainWnd->activateWindow();
    // Last, so that the dialog the user still has to answer gets the focus.
    QWidget* pPopup = QApplication::activeModalWidget();
    if (pPopup != nullptr && pPopup != m_pMainWnd) {
        pPopup->raise();
        pPopup->activateWindow();
    }
}

void CMainApp::ForgetPassword() {
    m_strPassword.fill(QChar(0));
    m_strPassword.clear();
}

QString CMainApp::InstanceServerName() {
    return QStringLiteral("{5E0A19C3-7B42-4d8f-A6E1-93C2B07D4F58}-%1").arg(getuid());
}
