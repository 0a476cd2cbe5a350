#include "MainApp.h"

#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>
#include <QWidget>

#include "DialogPrompts.h"
#include "MainDlg.h"

CMainApp theApp;

namespace {

// One request a line: "activate", then "choose <file URL>" when the later
// start named a picture. The URL form keeps any byte of a path on one line.
const char s_szActivate[] = "activate\n";
const char s_szChoose[] = "choose ";
// A running copy answers at once; a hung one should not hold a new start for long.
constexpr int s_nConnectTimeoutMs = 2000;

bool AskRunningCopyToShow(const QString& strServerName, const QString& strPicture) {
    QLocalSocket socket;
    socket.connectToServer(strServerName);
    if (!socket.waitForConnected(s_nConnectTimeoutMs)) return false;
    QByteArray request(s_szActivate);
    if (!strPicture.isEmpty())
        request +=
            s_szChoose + QUrl::fromLocalFile(QFileInfo(strPicture).absoluteFilePath()).toEncoded() + '\n';
    socket.write(request);
    socket.waitForBytesWritten(s_nConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

CMainApp::CMainApp() = default;

CMainApp::~CMainApp() = default;

int CMainApp::Run(const QString& strPicture) {
    if (!ClaimInstance(InstanceServerName(), strPicture)) return 0;
    CDialogPrompts prompts;
    CMainDlg dlg(prompts);
    SetMainWindow(&dlg, [&dlg](const QString& strPath) { dlg.ChoosePicture(strPath); });
    dlg.show();
    if (!strPicture.isEmpty()) dlg.ChoosePicture(QFileInfo(strPicture).absoluteFilePath());
    dlg.exec();
    SetMainWindow(nullptr);
    // The server's socket notifier needs the event dispatcher, which goes
    // with QApplication; theApp itself outlives both.
    ReleaseInstance();
    return 0;
}

bool CMainApp::ClaimInstance(const QString& strServerName, const QString& strPicture) {
    if (AskRunningCopyToShow(strServerName, strPicture)) return false;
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

void CMainApp::SetMainWindow(QWidget* pMainWnd, std::function<void(const QString&)> fnChoosePicture) {
    m_pMainWnd = pMainWnd;
    m_fnChoosePicture = std::move(fnChoosePicture);
}

void CMainApp::OnNewConnection() {
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        QObject::connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        const auto readRequests = [this, pSocket] {
            while (pSocket->canReadLine()) OnRequest(pSocket->readLine());
        };
        QObject::connect(pSocket, &QLocalSocket::readyRead, pSocket, readRequests);
        // The requests may already be buffered, in which case no readyRead follows.
        readRequests();
    }
}

void CMainApp::OnRequest(const QByteArray& line) {
    if (line == s_szActivate) {
        BringToFront();
    } else if (line.startsWith(s_szChoose) && line.endsWith('\n') && m_fnChoosePicture) {
        const QUrl url = QUrl::fromEncoded(line.mid(qsizetype(sizeof(s_szChoose) - 1)).chopped(1));
        if (url.isLocalFile()) m_fnChoosePicture(url.toLocalFile());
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

QString CMainApp::InstanceServerName() {
    return QStringLiteral("{5E0A19C3-7B42-4d8f-A6E1-93C2B07D4F58}-%1").arg(getuid());
}
