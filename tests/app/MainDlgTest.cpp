/*
 * Drives the main window from outside: each window test builds a CMainDlg on scripted prompts,
 * finds controls by object name, sends mouse and key events, and then compares geometry,
 * visibility, the dialog result and the messages the prompts recorded. Declaring the prompts
 * before the dialog matters, because the dialog refers to them and locals are destroyed in reverse
 * order. Modal windows are answered by a timer armed before the click that opens them. The path
 * functions are called without a window, partly on temporary folders.
 */
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "MainDlg.h"
#include "ModalAnswer.h"
#include "ScriptedPrompts.h"
#include "support/TempDir.h"

namespace {

// One row of the expected layout. A null pszText marks a control whose caption is not checked; a
// push button needs a real caption here, because the layout test compares the text of each button
// it meets.
struct STemplateControl {
    const char* pszName;
    QRect rcUnits;
    const char* pszText;
};

// The window's template: every control, its place in dialog units and its
// caption, in tab order.
const STemplateControl s_controls[] = {
    {"m_editMessage", QRect(2, 2, 279, 269), nullptr},       {"m_stcFrame", QRect(285, 2, 93, 112), nullptr},
    {"m_stcStatus", QRect(285, 117, 93, 36), nullptr},       {"m_btnHide", QRect(285, 162, 93, 24), "&Hide"},
    {"m_btnRetrieve", QRect(285, 188, 93, 24), "&Retrieve"}, {"m_btnHelp", QRect(285, 222, 93, 15), "He&lp"},
    {"m_btnAbout", QRect(285, 239, 93, 15), "&About"},       {"m_btnExit", QRect(285, 256, 93, 15), "E&xit"},
    {"m_stcPreview", QRect(288, 4, 87, 107), nullptr},       {"m_prgBusy", QRect(285, 154, 93, 5), nullptr},
};

// The search goes through all descendants, so a control may sit inside another widget. A missing
// name ends the whole test program through qFatal, which is why callers use the result without a
// null check.
QWidget* Find(QWidget& dlg, const char* pszName) {
    auto* pWidget = dlg.findChild<QWidget*>(QLatin1String(pszName));
    if (pWidget == nullptr) qFatal("no control %s", pszName);
    return pWidget;
}

// The three ways a person ends the window: Exit, Escape, the close box.
void EndTheWindow(CMainDlg& dlg, int nWay) {
    // A real click, key press or close request is sent, so the dialog's own handlers decide the
    // outcome and may refuse to close. Any nWay other than 0, 1 or 2 does nothing.
    if (nWay == 0) QTest::mouseClick(Find(dlg, "m_btnExit"), Qt::LeftButton);
    if (nWay == 1) QTest::keyClick(&dlg, Qt::Key_Escape);
    if (nWay == 2) dlg.close();
}

}  // namespace

class CMainDlgTest : public QObject {
    Q_OBJECT

private slots:
    // The window is not shown here, so the geometry has to be right as soon as the constructor
    // returns.
    void controlsSitWhereTheTemplatePutsThem() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Murvane"));
        // The expected pixels are computed from the dialog's own font, which lets the test hold on
        // desktops with different fonts.
        const CDialogUnits units = CDialogUnits::FromFont(dlg.font());
        // The right-hand column ends at 285 + 93 = 378 units and the editor at 2 + 269 = 271, so
        // 382 x 273 leaves 4 units on the right and 2 at the bottom.
        QCOMPARE(dlg.size(), units.Size(382, 273));
        QList<QKeySequence> shortcuts;
        for (const STemplateControl& control : s_controls) {
            QWidget* pControl = Find(dlg, control.pszName);
            const QRect& rc = control.rcUnits;
            QCOMPARE(pControl->geometry(), units.Rect(rc.x(), rc.y(), rc.width(), rc.height()));
            // Editor, labels and progress bar fail this cast and are checked for geometry alone.
            if (auto* pButton = qobject_cast<QPushButton*>(pControl)) {
                QCOMPARE(pButton->text(), QLatin1String(control.pszText));
                // A push button in a QDialog is autoDefault unless told otherwise, and Return
                // would then press one of them. Both properties must have been turned off.
                QVERIFY(!pButton->isDefault() && !pButton->autoDefault());
                // Alt and the underlined letter, a different one for each button.
                QVERIFY(!pButton->shortcut().isEmpty());
                // Hide already takes Alt+H, so Help has its mark on the l. Giving two buttons the
                // same letter would make the key ambiguous and fails here.
                QVERIFY(!shortcuts.contains(pButton->shortcut()));
                shortcuts << pButton->shortcut();
            }
        }
        // The surface is drawn on, not the frame around it.
        QVERIFY(Find(dlg, "m_stcFrame")->geometry().contains(Find(dlg, "m_stcPreview")->geometry()));
    }

    // The template's size is the smallest; what the window grows by goes to
    // the editor, and the column on the right keeps to the right edge.
    void windowGrowsItsEditorFromTheTemplateSize() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        const CDialogUnits units = CDialogUnits::FromFont(dlg.font());
        QCOMPARE(dlg.minimumSize(), units.Size(382, 273));
        // A window of fixed size would have its maximum equal to its minimum; the large bound
        // shows that it may grow.
        QVERIFY(dlg.maximumWidth() > 4000 && dlg.maximumHeight() > 4000);
        const Qt::WindowFlags flags = dlg.windowFlags();
        // A QDialog has the type Qt::Dialog by default, so this holds only if the dialog asks for
        // an ordinary window type itself.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowMaximizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.resize(dlg.minimumSize() + QSize(200, 120));
        // The window system may apply a resize later than the call, so the size is polled before
        // the geometry is compared.
        QTRY_COMPARE(dlg.size(), dlg.minimumSize() + QSize(200, 120));
        // adjusted() moves only the right and bottom edges, so the editor gains the full 200 x
        // 120. The column on the right is translated by 200 across and 0 down, keeping its size
        // and its height in the window.
        QCOMPARE(Find(dlg, "m_editMessage")->geometry(), units.Rect(2, 2, 279, 269).adjusted(0, 0, 200, 120));
        QCOMPARE(Find(dlg, "m_btnHide")->geometry(), units.Rect(285, 162, 93, 24).translated(200, 0));
        QCOMPARE(Find(dlg, "m_stcPreview")->geometry(), units.Rect(288, 4, 87, 107).translated(200, 0));
        // Shrinking back must give the template positions exactly; offsets that pile up from one
        // resize to the next would show here.
        dlg.resize(dlg.minimumSize());
        QTRY_COMPARE(Find(dlg, "m_btnExit")->geometry(), units.Rect(285, 256, 93, 15));
        // Neither the frame nor the picture may take the focus, or the tab walk would gain extra
        // stops.
        QVERIFY(Find(dlg, "m_stcPreview")->focusPolicy() == Qt::NoFocus);
        QVERIFY(Find(dlg, "m_stcFrame")->focusPolicy() == Qt::NoFocus);
    }

    // The editor has the focus first and Tab leaves it instead of going into
    // the text.
    void tabWalksTheTemplateOrder() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        // Exposed is not enough for this test: focusWidget() stays null until the window is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pEditor = qobject_cast<QPlainTextEdit*>(Find(dlg, "m_editMessage"));
        QCOMPARE(QApplication::focusWidget(), pEditor);
        QStringList names{pEditor->objectName()};
        // Five buttons and the return to the editor make six steps, so the list ends with the name
        // it began with.
        for (int n = 0; n < 6; ++n) {
            // Each key goes to whichever widget has the focus at that moment, as it would from a
            // keyboard.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(names, (QStringList{"m_editMessage", "m_btnHide", "m_btnRetrieve", "m_btnHelp", "m_btnAbout",
                                     "m_btnExit", "m_editMessage"}));
        // Had the editor taken Tab as input, a tab character would be left in its text.
        QCOMPARE(pEditor->toPlainText(), QString());
    }

    // Grabs the preview as it is drawn and samples each seventh pixel in both directions, which
    // covers the surface without comparing every point.
    void startsWithABlackPreview() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QImage shot = Find(dlg, "m_stcPreview")->grab().toImage();
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7) QCOMPARE(shot.pixelColor(x, y), QColor(Qt::black));
    }

    void exitEscapeAndCloseEndTheWindow_data() {
        QTest::addColumn<int>("nWay");
        QTest::addColumn<int>("nResult");
        // The cast is needed because the column was declared as int, and the type of the data must
        // match it.
        QTest::newRow("Exit") << 0 << int(QDialog::Accepted);
        QTest::newRow("Escape") << 1 << int(QDialog::Rejected);
        QTest::newRow("close box") << 2 << int(QDialog::Rejected);
    }
    void exitEscapeAndCloseEndTheWindow() {
        QFETCH(int, nWay);
        QFETCH(int, nResult);
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        // A new QDialog already has the result 0, which equals Rejected. Starting from -1 shows
        // that closing really set the value.
        dlg.setResult(-1);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        EndTheWindow(dlg, nWay);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), nResult);
        // With an empty editor there is nothing to lose, so no question may have been recorded.
        QCOMPARE(prompts.m_questions, QList<SShellMessage>());
    }

    // Typed text that has not been hidden is never lost without a question;
    // No keeps the window and the text.
    void quittingWithTextAsksFirst_data() {
        QTest::addColumn<int>("nWay");
        QTest::newRow("Exit") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close box") << 2;
    }
    // Each way of closing is tried twice on the same window: first refused, then allowed.
    void quittingWithTextAsksFirst() {
        QFETCH(int, nWay);
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pEditor = qobject_cast<QPlainTextEdit*>(Find(dlg, "m_editMessage"));
        QTest::keyClicks(pEditor, "meet me at noon");
        // The answer is queued before the attempt, because the question is asked and answered
        // while EndTheWindow runs.
        prompts.m_answers = {false};
        EndTheWindow(dlg, nWay);
        const SShellMessage question{QStringLiteral("Murvane"),
                                     QStringLiteral("The text has not been hidden. Quit and lose it?"),
                                     QString(), QMessageBox::Question};
        // Comparing the whole list checks both the wording and that exactly one question was
        // asked.
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        QVERIFY(dlg.isVisible());
        QCOMPARE(pEditor->toPlainText(), QStringLiteral("meet me at noon"));

        prompts.m_answers = {true};
        EndTheWindow(dlg, nWay);
        // The recorded questions add up over both attempts, so 2 means the second attempt asked
        // once more and did not reuse the earlier No.
        QCOMPARE(prompts.m_questions.size(), 2);
        QVERIFY(!dlg.isVisible());
    }

    // Text taken back to empty by the user is nothing to lose.
    void quittingWithAnEmptiedEditorAsksNothing() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pEditor = qobject_cast<QPlainTextEdit*>(Find(dlg, "m_editMessage"));
        // One character typed and erased leaves the text empty although the editor has been
        // changed. What counts is the text there now, not whether it was ever edited.
        QTest::keyClicks(pEditor, "x");
        QTest::keyClick(pEditor, Qt::Key_Backspace);
        EndTheWindow(dlg, 1);
        QCOMPARE(prompts.m_questions, QList<SShellMessage>());
        QVERIFY(!dlg.isVisible());
    }

    void aboutShowsWhatItIsAndItsLicence() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QString strTitle;
        QStringList labels;
        // Armed before the click, because the click does not come back until the About window is
        // closed. Passing the main window as pUnder keeps it from being taken for the window to
        // answer. The locals captured by reference are still alive, since the answer runs during
        // the click.
        AnswerNextModal(
            [&](QWidget* pModal) {
                strTitle = pModal->windowTitle();
                // Labels without text are left out, so the indices below count only those that say
                // something.
                for (const QLabel* pLabel : pModal->findChildren<QLabel*>())
                    if (!pLabel->text().isEmpty()) labels << pLabel->text();
                QTest::keyClick(pModal, Qt::Key_Escape);
            },
            &dlg);
        QTest::mouseClick(Find(dlg, "m_btnAbout"), Qt::LeftButton);
        QCOMPARE(strTitle, QStringLiteral("About"));
        // A failed QCOMPARE returns from the test, so this count also guards the indexing that
        // follows.
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels[0], QStringLiteral("Murvane 2.1"));
        QCOMPARE(labels[1],
                 QStringLiteral("Hides a typed text message inside a JPEG photograph, under a password."));
        // The pattern fixes the order of the libraries and Qt's major version but leaves the other
        // numbers open, so a library update does not break the test. For zlib two or more parts
        // are accepted, for the others three.
        QVERIFY2(QRegularExpression(QStringLiteral("^Qt 6\\.\\d+\\.\\d+, libjpeg-turbo \\d+\\.\\d+\\.\\d+, "
                                                   "zlib \\d+\\.\\d+[.\\d]*, libsodium \\d+\\.\\d+\\.\\d+$"))
                     .match(labels[2])
                     .hasMatch(),
                 qPrintable(labels[2]));
        QVERIFY(labels[3].contains(QStringLiteral("GPL-3.0-or-later")));
        // The Escape sent to the About window must close that window alone.
        QVERIFY(dlg.isVisible());
    }

    // The rule behind the rows: _new goes before the last extension of the file name. A JPEG keeps
    // a .jpg or .jpeg extension in its own letter case, and anything else ends in a lower-case
    // .jpg.
    void outputPathGainsNewInTheFileNameOnly_data() {
        QTest::addColumn<QString>("strChosen");
        QTest::addColumn<bool>("bJpeg");
        QTest::addColumn<QString>("strOutput");
        QTest::newRow("upper-case jpg")
            << "/home/Ann/Photos/IMG_0001.JPG" << true << "/home/Ann/Photos/IMG_0001_new.JPG";
        QTest::newRow("jpeg") << "/x/photo.jpeg" << true << "/x/photo_new.jpeg";
        QTest::newRow("mixed-case jpeg") << "/x/Photo.Jpeg" << true << "/x/Photo_new.Jpeg";
        // The .jpg in the folder name has to stay as it is; replacing the first match in the whole
        // path would alter the folder.
        QTest::newRow("folder named like a jpg")
            << "/home/Ann/My.jpg files/A.jpg" << true << "/home/Ann/My.jpg files/A_new.jpg";
        QTest::newRow("last extension only") << "/x/Trip.jpg.Copy.jpg" << true << "/x/Trip.jpg.Copy_new.jpg";
        // The suffix has to match as a whole: jpgx is not jpg, so it is replaced and not kept.
        QTest::newRow("jpg inside a longer suffix") << "/x/a.jpgx" << true << "/x/a_new.jpg";
        QTest::newRow("jpeg named otherwise") << "/x/Photo.PNG" << true << "/x/Photo_new.jpg";
        // The only dot belongs to the folder x.d, so the file name counts as having no extension
        // and gets .jpg added.
        QTest::newRow("jpeg without extension") << "/x.d/Picture" << true << "/x.d/Picture_new.jpg";
        QTest::newRow("png") << "/x/drawing.png" << false << "/x/drawing_new.jpg";
        // Compare with the first row: the same extension is dropped here because bJpeg is false.
        // The flag decides, not the name.
        QTest::newRow("png named like a jpg") << "/x/Fake.JPG" << false << "/x/Fake_new.jpg";
        QTest::newRow("png, last extension only") << "/x/my.holiday.png" << false << "/x/my.holiday_new.jpg";
        // The leading dot starts the name and is no extension, so .drawing stays whole. In the
        // next row the second dot does begin one.
        QTest::newRow("hidden file") << "/x/.drawing" << false << "/x/.drawing_new.jpg";
        QTest::newRow("hidden jpeg") << "/x/.Beach.JPG" << true << "/x/.Beach_new.JPG";
        QTest::newRow("non-ascii letters")
            << QStringLiteral(u"/x/ÄRGER.JPG") << true << QStringLiteral(u"/x/ÄRGER_new.JPG");
        QTest::newRow("relative, no folder") << "Beach.Jpeg" << true << "Beach_new.Jpeg";
    }
    // MakeOutputPath is static and works on the text of the path; none of the folders in the rows
    // has to exist.
    void outputPathGainsNewInTheFileNameOnly() {
        QFETCH(QString, strChosen);
        QFETCH(bool, bJpeg);
        QFETCH(QString, strOutput);
        QCOMPARE(CMainDlg::MakeOutputPath(strChosen, bJpeg), strOutput);
    }

    // Beside the program when run from the build, else where the install
    // puts the documentation.
    void findsTheReadme_data() {
        QTest::addColumn<bool>("bBeside");
        QTest::addColumn<bool>("bInstalled");
        QTest::addColumn<QString>("strExpected");
        QTest::newRow("beside the program") << true << false << "bin/readme.txt";
        QTest::newRow("installed") << false << true << "share/doc/murvane/readme.txt";
        QTest::newRow("both: beside wins") << true << true << "bin/readme.txt";
        QTest::newRow("none") << false << false << "";
    }
    // Lays out a small install tree in a temporary folder and passes its bin folder as the place
    // of the program.
    void findsTheReadme() {
        QFETCH(bool, bBeside);
        QFETCH(bool, bInstalled);
        QFETCH(QString, strExpected);
        const CTempDir prefix;
        const QDir root(QString::fromStdString(prefix.GetPath()));
        // Both folders are made in each row, so only the presence of the file can decide the
        // result.
        QVERIFY(root.mkpath("bin") && root.mkpath("share/doc/murvane"));
        if (bBeside) WriteFileBytes(prefix.Path("bin/readme.txt"), std::string("read me"));
        if (bInstalled) WriteFileBytes(prefix.Path("share/doc/murvane/readme.txt"), std::string("read me"));
        const QString strFound = CMainDlg::FindReadme(root.filePath("bin"));
        // The strings are compared as they are, so the installed path must come back without a
        // "bin/.." in it. The empty case is kept apart because filePath("") would give the folder
        // itself.
        QCOMPARE(strFound, strExpected.isEmpty() ? QString() : root.filePath(strExpected));
    }

    // make run starts the program in the build tree, where the build has put
    // the read-me beside it.
    void buildTreeHasTheReadmeBesideTheProgram() {
        // The build has to define MURVANE_APP_DIR as a string literal, since QStringLiteral
        // accepts nothing else.
        const QString strFound = CMainDlg::FindReadme(QStringLiteral(MURVANE_APP_DIR));
        QCOMPARE(strFound, QDir(QStringLiteral(MURVANE_APP_DIR)).filePath("readme.txt"));
    }

    // Help looks beside the program (here the test) and in the installed
    // tree: without a read-me it says so and where it looked; with one it
    // shows it in a window of its own.
    void helpShowsTheReadmeOrSaysWhereItLooked() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QString strBeside = QDir(QCoreApplication::applicationDirPath()).filePath("readme.txt");
        // A run that was cut short may have left the file behind; a failure to remove it is
        // ignored because normally there is none. The first half of the test needs it gone.
        QFile::remove(strBeside);
        QTest::mouseClick(Find(dlg, "m_btnHelp"), Qt::LeftButton);
        QCOMPARE(prompts.m_messages.size(), 1);
        QCOMPARE(prompts.m_messages.first().strText, QStringLiteral("The read-me file could not be found."));
        QVERIFY(prompts.m_messages.first().strDetail.contains(QCoreApplication::applicationDirPath()));
        QCOMPARE(prompts.m_messages.first().icon, QMessageBox::Warning);

        WriteFileBytes(strBeside.toStdString(), std::string("Murvane 2.1\n===========\n"));
        QTest::mouseClick(Find(dlg, "m_btnHelp"), Qt::LeftButton);
        // Removed before the comparisons, because a failing one returns at once and would leave
        // the file for the next run.
        QFile::remove(strBeside);
        // Still one message: the second click found the file and reported nothing.
        QCOMPARE(prompts.m_messages.size(), 1);
        // The click came back with the window still open and no timer to answer it, which works
        // only because the read-me window is not modal. It is looked up as a child of the main
        // window.
        auto* pReadme = dlg.findChild<QDialog*>("CReadmeDlg");
        QVERIFY(pReadme != nullptr);
        QVERIFY(pReadme->isVisible());
        QVERIFY(!pReadme->isModal());
        QCOMPARE(pReadme->findChild<QPlainTextEdit*>("m_editText")->toPlainText(),
                 QStringLiteral("Murvane 2.1\n===========\n"));
    }
};

// The class with Q_OBJECT stands in a .cpp file, so its generated moc code has to be included
// after it.
QTEST_MAIN(CMainDlgTest)
#include "MainDlgTest.moc"
