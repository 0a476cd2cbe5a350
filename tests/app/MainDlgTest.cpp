#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "MainDlg.h"
#include "ModalAnswer.h"
#include "ScriptedPrompts.h"
#include "support/TempDir.h"

namespace {

struct STemplateControl {
    const char* pszName;
    QRect rcUnits;
    const char* pszText;
};

// The window's template: every control, its place in dialog units and its
// caption, in tab order.
const STemplateControl s_controls[] = {
    {"m_editMessage", QRect(2, 2, 279, 231), nullptr}, {"m_stcFrame", QRect(285, 2, 93, 112), nullptr},
    {"m_btnHide", QRect(285, 123, 93, 24), "Hide"},    {"m_btnRetrieve", QRect(285, 149, 93, 24), "Retrieve"},
    {"m_btnHelp", QRect(285, 184, 93, 15), "Help"},    {"m_btnAbout", QRect(285, 201, 93, 15), "About"},
    {"m_btnExit", QRect(285, 218, 93, 15), "Exit"},    {"m_stcPreview", QRect(288, 4, 87, 107), nullptr},
};

QWidget* Find(QWidget& dlg, const char* pszName) {
    auto* pWidget = dlg.findChild<QWidget*>(QLatin1String(pszName));
    if (pWidget == nullptr) qFatal("no control %s", pszName);
    return pWidget;
}

}  // namespace

class CMainDlgTest : public QObject {
    Q_OBJECT

private slots:
    void controlsSitWhereTheTemplatePutsThem() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Murvane"));
        const CDialogUnits units = CDialogUnits::FromFont(dlg.font());
        QCOMPARE(dlg.size(), units.Size(382, 235));
        for (const STemplateControl& control : s_controls) {
            QWidget* pControl = Find(dlg, control.pszName);
            const QRect& rc = control.rcUnits;
            QCOMPARE(pControl->geometry(), units.Rect(rc.x(), rc.y(), rc.width(), rc.height()));
            if (auto* pButton = qobject_cast<QPushButton*>(pControl)) {
                QCOMPARE(pButton->text(), QLatin1String(control.pszText));
                QVERIFY(!pButton->isDefault() && !pButton->autoDefault());
            }
        }
        // The surface is drawn on, not the frame around it.
        QVERIFY(Find(dlg, "m_stcFrame")->geometry().contains(Find(dlg, "m_stcPreview")->geometry()));
    }

    void windowIsFixedWithoutMinimiseOrMaximise() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        const Qt::WindowFlags flags = dlg.windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(Find(dlg, "m_stcPreview")->focusPolicy() == Qt::NoFocus);
        QVERIFY(Find(dlg, "m_stcFrame")->focusPolicy() == Qt::NoFocus);
    }

    // The editor has the focus first and Tab leaves it instead of going into
    // the text.
    void tabWalksTheTemplateOrder() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pEditor = qobject_cast<QPlainTextEdit*>(Find(dlg, "m_editMessage"));
        QCOMPARE(QApplication::focusWidget(), pEditor);
        QStringList names{pEditor->objectName()};
        for (int n = 0; n < 6; ++n) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(names, (QStringList{"m_editMessage", "m_btnHide", "m_btnRetrieve", "m_btnHelp", "m_btnAbout",
                                     "m_btnExit", "m_editMessage"}));
        QCOMPARE(pEditor->toPlainText(), QString());
    }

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
        QTest::newRow("Exit") << 0 << int(QDialog::Accepted);
        QTest::newRow("Escape") << 1 << int(QDialog::Rejected);
        QTest::newRow("close box") << 2 << int(QDialog::Rejected);
    }
    void exitEscapeAndCloseEndTheWindow() {
        QFETCH(int, nWay);
        QFETCH(int, nResult);
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.setResult(-1);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        if (nWay == 0) QTest::mouseClick(Find(dlg, "m_btnExit"), Qt::LeftButton);
        if (nWay == 1) QTest::keyClick(&dlg, Qt::Key_Escape);
        if (nWay == 2) dlg.close();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), nResult);
    }

    void aboutShowsNameAndVersion() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QString strTitle;
        QStringList labels;
        AnswerNextModal(
            [&](QWidget* pModal) {
                strTitle = pModal->windowTitle();
                for (const QLabel* pLabel : pModal->findChildren<QLabel*>()) labels << pLabel->text();
                QTest::keyClick(pModal, Qt::Key_Escape);
            },
            &dlg);
        QTest::mouseClick(Find(dlg, "m_btnAbout"), Qt::LeftButton);
        QCOMPARE(strTitle, QStringLiteral("About"));
        QCOMPARE(labels, QStringList{"Murvane 2.1"});
        QVERIFY(dlg.isVisible());
    }

    void outputPathGainsNewInTheFileNameOnly_data() {
        QTest::addColumn<QString>("strChosen");
        QTest::addColumn<QString>("strOutput");
        QTest::newRow("upper-case jpg") << "/home/Ann/Photos/Beach.JPG"
                                        << "/home/Ann/Photos/beach_new.jpg";
        QTest::newRow("jpeg") << "/x/photo.jpeg"
                              << "/x/photo_new.jpeg";
        QTest::newRow("folder named like a jpg") << "/home/Ann/My.jpg files/A.jpg"
                                                 << "/home/Ann/My.jpg files/a_new.jpg";
        QTest::newRow("every jpg in the name") << "/x/a.jpg.JPG"
                                               << "/x/a_new.jpg_new.jpg";
        QTest::newRow("jpg wins over jpeg") << "/x/a.jpeg.jpg"
                                            << "/x/a.jpeg_new.jpg";
        QTest::newRow("jpg inside a longer suffix") << "/x/a.jpgx"
                                                    << "/x/a_new.jpgx";
        QTest::newRow("other extension") << "/x/Photo.PNG"
                                         << "/x/photo_new.png";
        QTest::newRow("every dot") << "/x/my.holiday.png"
                                   << "/x/my_new.holiday_new.png";
        QTest::newRow("no dot") << "/x.d/Picture"
                                << "/x.d/picture_new";
        QTest::newRow("hidden file") << "/x/.photo"
                                     << "/x/_new.photo";
        QTest::newRow("non-ascii letters")
            << QStringLiteral(u"/x/ÄRGER.JPG") << QStringLiteral(u"/x/ärger_new.jpg");
        QTest::newRow("relative, no folder") << "Beach.Jpeg"
                                             << "beach_new.jpeg";
    }
    void outputPathGainsNewInTheFileNameOnly() {
        QFETCH(QString, strChosen);
        QFETCH(QString, strOutput);
        QCOMPARE(CMainDlg::MakeOutputPath(strChosen), strOutput);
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
    void findsTheReadme() {
        QFETCH(bool, bBeside);
        QFETCH(bool, bInstalled);
        QFETCH(QString, strExpected);
        const CTempDir prefix;
        const QDir root(QString::fromStdString(prefix.GetPath()));
        QVERIFY(root.mkpath("bin") && root.mkpath("share/doc/murvane"));
        if (bBeside) WriteFileBytes(prefix.Path("bin/readme.txt"), std::string("read me"));
        if (bInstalled) WriteFileBytes(prefix.Path("share/doc/murvane/readme.txt"), std::string("read me"));
        const QString strFound = CMainDlg::FindReadme(root.filePath("bin"));
        QCOMPARE(strFound, strExpected.isEmpty() ? QString() : root.filePath(strExpected));
    }
};

QTEST_MAIN(CMainDlgTest)
#include "MainDlgTest.moc"
