/*
 * Checks that one copy of the program holds a server name and that later copies turn to it instead
 * of starting. The copies are CMainApp objects in one process, so the first can react only while
 * the test runs the event loop, which the QTRY macros and qWait do. ClaimInstance returns true to
 * the holder of the name and false to a later copy.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "MainApp.h"

namespace {

// Never the name a running copy of the program uses.
QString TestServerName(const char* pszWhat) {
    // The process id and the label keep runs and tests apart, as in murvane-test-4711-front.
    return QStringLiteral("murvane-test-%1-%2").arg(getpid()).arg(QLatin1String(pszWhat));
}

// What a copy that was killed leaves behind: a socket file nobody listens on.
bool LeaveStaleSocket(const QString& strPath) {
    const int nSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    if (nSocket < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(strPath);
    // Cuts a path that is too long but still ends it with a null; the caller's check that the file
    // exists would then fail.
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    const bool bBound = bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // Closing the socket does not remove the file that bind created, and that file is the leftover
    // wanted here.
    close(nSocket);
    return bBound;
}

}  // namespace

class CMainAppTest : public QObject {
    Q_OBJECT

private slots:
    void secondStartBringsTheFirstToTheFront_data() {
        QTest::addColumn<bool>("bDialogOpen");
        QTest::newRow("main window alone") << false;
        QTest::newRow("dialog open over it") << true;
    }
    void secondStartBringsTheFirstToTheFront() {
        QFETCH(bool, bDialogOpen);
        const QString strName = TestServerName("front");
        CMainApp first;
        QVERIFY(first.ClaimInstance(strName));
        QWidget mainWnd;
        mainWnd.setWindowTitle(QStringLiteral("Murvane"));
        first.SetMainWindow(&mainWnd);
        mainWnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWnd));
        QDialog popup(&mainWnd);
        if (bDialogOpen) {
            // open() returns at once, unlike exec(), so the test can go on with the dialog
            // showing.
            popup.open();
            QVERIFY(QTest::qWaitForWindowExposed(&popup));
        }
        // Another active window and a minimized main window make sure the second start has
        // something to change.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        mainWnd.showMinimized();
        QTRY_VERIFY(mainWnd.isMinimized());

        CMainApp second;
        QVERIFY(!second.ClaimInstance(strName));
        // An open dialog blocks its parent, so the dialog is the one that must become active.
        QWidget* pExpected = bDialogOpen ? static_cast<QWidget*>(&popup) : &mainWnd;
        QTRY_COMPARE(QApplication::activeWindow(), pExpected);
        QVERIFY(!mainWnd.isMinimized());
        QVERIFY(mainWnd.isVisible());
        first.ReleaseInstance();
    }

    // `murvane photo.jpg` while a copy runs: the running copy chooses the
    // picture, by its absolute path, whatever bytes the name holds.
    void secondStartWithAPictureHandsItOver() {
        const QString strName = TestServerName("picture");
        CMainApp first;
        QVERIFY(first.ClaimInstance(strName));
        QWidget mainWnd;
        QStringList chosen;
        first.SetMainWindow(&mainWnd, [&](const QString& strPath) { chosen << strPath; });
        mainWnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWnd));

        // The space, "#", "%", line break and umlaut would each show up a hand-over that splits or
        // decodes the name.
        const QString strPicture = QStringLiteral(u"some folder/Strand #2 100%\nä.jpg");
        CMainApp second;
        QVERIFY(!second.ClaimInstance(strName, strPicture));
        QTRY_COMPARE(chosen, QStringList{QDir::current().absoluteFilePath(strPicture)});
        CMainApp third;
        QVERIFY(!third.ClaimInstance(strName));
        // That nothing arrives can't be waited for, so a wrong second hand-over gets 100 ms to
        // show itself.
        QTest::qWait(100);
        QCOMPARE(chosen.size(), 1);
        first.ReleaseInstance();
    }

    void staleNameFromACrashedCopyIsTakenOver() {
        const QString strName = TestServerName("stale");
        const QString strPath = QDir(QDir::tempPath()).filePath(strName);
        // bind fails if the path already exists.
        QFile::remove(strPath);
        QVERIFY(LeaveStaleSocket(strPath));
        QVERIFY(QFileInfo::exists(strPath));

        CMainApp first;
        QVERIFY(first.ClaimInstance(strName));
        CMainApp second;
        // Shows that the first copy really listens on the name it took over.
        QVERIFY(!second.ClaimInstance(strName));
        first.ReleaseInstance();
    }

    void nameIsFreeOnceTheFirstCopyEnds() {
        const QString strName = TestServerName("ends");
        {
            CMainApp first;
            QVERIFY(first.ClaimInstance(strName));
            first.ReleaseInstance();
        }
        CMainApp next;
        QVERIFY(next.ClaimInstance(strName));
        next.ReleaseInstance();
    }
};

QTEST_MAIN(CMainAppTest)
#include "MainAppTest.moc"
