#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

#include "MainApp.h"
#include "MainDlg.h"
#include "ScriptedPrompts.h"
#include "ops/HideJob.h"
#include "base/Messages.h"
#include "ops/RetrieveJob.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

const QString s_strPassword = QStringLiteral(u"Tür zu!");
// Several lines, letters beyond ASCII and the BMP, a non-breaking space, a
// tab and a closing line end: each is a way for text to change on its way.
const QString s_strMessage =
    QStringLiteral(u"Grüße aus Köln,\nzweite Zeile — 東京 🔑\n10\u00a0km\tweit\n\nEnde\n");

SShellMessage Error(const char* pszText) {
    return {QStringLiteral("Error"), QString::fromUtf8(pszText), QString(), QMessageBox::NoIcon};
}

SShellMessage AppWarning(const QString& strText) {
    return {QStringLiteral("murvane"), strText, QString(), QMessageBox::Warning};
}

QString QPath(const CTempDir& dir, const char* pszName) {
    return QString::fromStdString(dir.Path(pszName));
}

}  // namespace

class CCommandsTest : public QObject {
    Q_OBJECT

    // The commands' own temporary folders go here, to be seen gone after.
    std::unique_ptr<CTempDir> m_pTemp;
    std::unique_ptr<CTempDir> m_pWork;
    QString m_strPhoto;   // room for the test message
    QString m_strHidden;  // a copy of the photo carrying "hidden text" under s_strPassword

    QPlainTextEdit* Editor(CMainDlg& dlg) { return dlg.findChild<QPlainTextEdit*>("m_editMessage"); }

    // What the editor holds, non-breaking spaces included (toPlainText()
    // would turn them into spaces).
    QString EditorText(CMainDlg& dlg) {
        QString strText = Editor(dlg)->document()->toRawText();
        strText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return strText;
    }

    void VerifyNothingLeftBehind() {
        std::vector<std::string> left;
        for (const std::string& strName : m_pTemp->ListNames())
            if (!strName.starts_with("murvane-test-")) left.push_back(strName);  // the tests' own folders
        QCOMPARE(left, std::vector<std::string>());
        QVERIFY(theApp.m_strPassword.isEmpty());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

private slots:
    void initTestCase() {
        m_pTemp = std::make_unique<CTempDir>();
        qputenv("TMPDIR", QByteArray::fromStdString(m_pTemp->GetPath()));
        m_pWork = std::make_unique<CTempDir>();
        m_strPhoto = QPath(*m_pWork, "Photo.JPG");
        WriteTestJpeg(m_strPhoto.toStdString(), {.nWidth = 320, .nHeight = 240});

        m_strHidden = QPath(*m_pWork, "hidden.jpg");
        WriteTestJpeg(m_strHidden.toStdString(), {.nWidth = 320, .nHeight = 240, .nSeed = 7});
        const std::string strMessageFile = m_pWork->Path("message.txt");
        WriteFileBytes(strMessageFile, std::string("hidden text"));
        CHideJob job;
        job.Prepare(m_strHidden.toStdString(), strMessageFile, s_strPassword.toStdString());
        job.Run(m_strHidden.toStdString());
        job.Release();
        QFile::remove(QString::fromStdString(strMessageFile));
    }

    void cleanupTestCase() {
        m_pWork.reset();
        m_pTemp.reset();
    }

    // The whole road: the editor's text hidden in a fresh copy of the chosen
    // picture, then read back into the editor through Retrieve.
    void hideThenRetrieveRestoresTheText() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Editor(dlg)->setPlainText(s_strMessage);
        prompts.m_files = {m_strPhoto};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();

        const QString strOutput = QPath(*m_pWork, "photo_new.jpg");
        QCOMPARE(prompts.m_messages,
                 (QList<SShellMessage>{{QStringLiteral("Info"),
                                        QStringLiteral("Messages are hidden successfully!"), strOutput,
                                        QMessageBox::NoIcon}}));
        QVERIFY(prompts.m_bSlotEmptyWhenAsked);
        VerifyNothingLeftBehind();

        // What the record carries, read by the engine directly.
        const std::unique_ptr<CPayload> pPayload =
            CRetrieveJob(strOutput.toStdString(), s_strPassword.toStdString()).Run();
        QCOMPARE(pPayload->GetFileName(), std::string("tmp.txt"));
        const QByteArray expected = s_strMessage.toUtf8();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(pPayload->GetMessage().data()),
                            qsizetype(pPayload->GetMessage().size())),
                 expected);

        Editor(dlg)->setPlainText(QStringLiteral("a draft to be replaced"));
        prompts.m_messages.clear();
        prompts.m_files = {strOutput};
        prompts.m_passwords = {s_strPassword};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(dlg.GetImagePath(), strOutput);
        QVERIFY(prompts.m_bSlotEmptyWhenAsked);
        VerifyNothingLeftBehind();
    }

    void retrieveFailureLeavesTheEditorAlone_data() {
        QTest::addColumn<QString>("strImage");
        QTest::addColumn<QString>("strPassword");
        QTest::addColumn<SShellMessage>("expected");
        QTest::newRow("wrong password") << m_strHidden << "tür zu!" << Error(Messages::kPasswordIncorrect);
        QTest::newRow("no message") << m_strPhoto << "" << Error(Messages::kCouldNotRetrieve);
        QTest::newRow("too small to hold one")
            << QPath(*m_pWork, "tiny.jpg") << "" << Error(Messages::kNoHiddenMessage);
        QTest::newRow("not a jpeg") << QPath(*m_pWork, "picture.png") << ""
                                    << Error(Messages::kFormatNotSupported);
    }
    void retrieveFailureLeavesTheEditorAlone() {
        QFETCH(QString, strImage);
        QFETCH(QString, strPassword);
        QFETCH(SShellMessage, expected);
        WriteTestJpeg(QPath(*m_pWork, "tiny.jpg").toStdString(), {.nWidth = 8, .nHeight = 8});
        QImage(16, 16, QImage::Format_RGB32).save(QPath(*m_pWork, "picture.png"));

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Editor(dlg)->setPlainText(s_strMessage);
        prompts.m_files = {strImage};
        prompts.m_passwords = {strPassword};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{expected});
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(dlg.GetImagePath(), strImage);
        VerifyNothingLeftBehind();
    }

    // Nothing is hidden into a file that happens to be at the output path
    // when the chosen picture could not be turned into a new one.
    void hideStopsWhenTheImagePassFails_data() {
        QTest::addColumn<QString>("strChosenName");
        QTest::addColumn<QByteArray>("chosenContent");
        QTest::addColumn<QString>("strOutputName");
        QTest::addColumn<QList<SShellMessage>>("expected");
        const std::vector<uint8_t> jpeg = MakeTestJpeg();
        const QByteArray photo(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
        QTest::newRow("not a picture")
            << "broken.jpg" << QByteArray("no picture in here") << "broken_new.jpg"
            << QList<SShellMessage>{AppWarning("Could not load image (hr failure)"),
                                    AppWarning("Load image failed:\n3 - Unsupported image format")};
        QTest::newRow("output name without extension")
            << "snapshot" << photo << "snapshot_new"
            << QList<SShellMessage>{AppWarning("Save image failed:\n2 - Unsupported image format")};
    }
    void hideStopsWhenTheImagePassFails() {
        QFETCH(QString, strChosenName);
        QFETCH(QByteArray, chosenContent);
        QFETCH(QString, strOutputName);
        QFETCH(QList<SShellMessage>, expected);
        const CTempDir dir;
        const QString strChosen = QDir(QString::fromStdString(dir.GetPath())).filePath(strChosenName);
        const QString strOutput = QDir(QString::fromStdString(dir.GetPath())).filePath(strOutputName);
        WriteFileBytes(strChosen.toStdString(), chosenContent.toStdString());
        // An older picture at the output path, as after an earlier Hide.
        WriteTestJpeg(strOutput.toStdString(), {.nWidth = 320, .nHeight = 240, .nSeed = 3});
        const std::vector<uint8_t> older = ReadFileBytes(strOutput.toStdString());

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Editor(dlg)->setPlainText(s_strMessage);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages, expected);
        QVERIFY(ReadFileBytes(strOutput.toStdString()) == older);
        VerifyNothingLeftBehind();
    }

    void hideReportsTheEngineFailure() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "small.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 16, .nHeight = 16});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Editor(dlg)->setPlainText(s_strMessage);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Error(Messages::kCarrierTooSmall)});
        QCOMPARE(EditorText(dlg), s_strMessage);
        VerifyNothingLeftBehind();
    }

    void cancelEndsTheCommandQuietly_data() {
        QTest::addColumn<bool>("bHide");
        QTest::addColumn<bool>("bChooseFile");
        QTest::newRow("hide, file dialog") << true << false;
        QTest::newRow("hide, password") << true << true;
        QTest::newRow("retrieve, file dialog") << false << false;
        QTest::newRow("retrieve, password") << false << true;
    }
    void cancelEndsTheCommandQuietly() {
        QFETCH(bool, bHide);
        QFETCH(bool, bChooseFile);
        const std::vector<std::string> before = m_pWork->ListNames();
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Editor(dlg)->setPlainText(s_strMessage);
        if (bChooseFile) prompts.m_files = {m_strPhoto};
        bHide ? dlg.OnHide() : dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(dlg.GetImagePath(), bChooseFile ? m_strPhoto : QString());
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(m_pWork->ListNames(), before);
        VerifyNothingLeftBehind();
    }

    // The chosen picture is on screen before the password is asked for.
    void retrieveShowsThePictureAtOnce() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QWidget* pSurface = dlg.findChild<QWidget*>("m_stcPreview");
        QColor shown;
        prompts.m_fnOnPassword = [&] { shown = pSurface->grab().toImage().pixelColor(3, 3); };
        prompts.m_files = {m_strPhoto};
        dlg.OnRetrieve();
        QVERIFY(shown.isValid());
        QVERIFY(shown != QColor(Qt::black));
        QVERIFY(dlg.GetPreview().IsHolding(m_strPhoto));
    }

    // Repaints draw from memory and stay silent; only choosing the file
    // again reports it again.
    void undecodablePictureIsReportedOncePerChoice() {
        const CTempDir dir;
        const QString strBroken = QPath(dir, "broken.jpg");
        WriteFileBytes(strBroken.toStdString(), std::string("no picture in here"));
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        prompts.m_files = {strBroken};
        dlg.OnRetrieve();
        const QList<SShellMessage> once{AppWarning("Could not load image (hr failure)")};
        QCOMPARE(prompts.m_messages, once);
        for (int n = 0; n < 3; ++n) {
            dlg.repaint();
            dlg.findChild<QWidget*>("m_stcPreview")->grab();
        }
        QCOMPARE(prompts.m_messages, once);
        prompts.m_files = {strBroken};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages.size(), 2);
    }
};

QTEST_MAIN(CCommandsTest)
#include "CommandsTest.moc"
