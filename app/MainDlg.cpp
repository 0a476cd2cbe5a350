#include "MainDlg.h"

#include <sodium.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "ImagePass.h"
#include "MainApp.h"
#include "MessageText.h"
#include "ShellPrompts.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "ops/HideJob.h"
#include "base/Messages.h"
#include "ops/RetrieveJob.h"

const QString CMainDlg::s_strHidden = QStringLiteral("Messages are hidden successfully!");
const QString CMainDlg::s_strAppTitle = QStringLiteral("murvane");

namespace {

// The name every hidden record carries for its message.
const QString s_strMessageFileName = QStringLiteral("tmp.txt");

class CBusyCursor {
public:
    CBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CBusyCursor() { QApplication::restoreOverrideCursor(); }
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;
};

// theApp.m_strPassword is empty before a command asks for a password and
// again when the command ends, however it ends.
class CPasswordScope {
public:
    CPasswordScope() { theApp.ForgetPassword(); }
    ~CPasswordScope() { theApp.ForgetPassword(); }
    CPasswordScope(const CPasswordScope&) = delete;
    CPasswordScope& operator=(const CPasswordScope&) = delete;
};

// The password as the engine takes it, UTF-8, wiped when the command ends.
class CSecretBytes {
public:
    explicit CSecretBytes(const QString& strText) {
        QByteArray utf8 = strText.toUtf8();
        m_strBytes.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
        sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
    }
    ~CSecretBytes() { sodium_memzero(m_strBytes.data(), m_strBytes.size()); }
    CSecretBytes(const CSecretBytes&) = delete;
    CSecretBytes& operator=(const CSecretBytes&) = delete;

    const std::string& Get() const { return m_strBytes; }

private:
    std::string m_strBytes;
};

std::string ToLocalPath(const QString& strPath) {
    return QFile::encodeName(strPath).toStdString();
}

// A folder of the user's own (mode 0700) that goes with everything in it
// when the command's work is over.
std::unique_ptr<QTemporaryDir> MakeMessageFolder() {
    auto pDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/murvane-XXXXXX"));
    if (!pDir->isValid()) throw CEngineException(Messages::kCouldNotOpen);
    return pDir;
}

// The engine's texts are what the user sees. Anything else thrown is a fault
// of the program's own, which still must not cost the user the editor's text.
template <typename TWork>
std::optional<QString> RunEngineWork(TWork work) {
    const CBusyCursor busy;
    try {
        work();
        return std::nullopt;
    } catch (const CEngineException& e) {
        return QString::fromUtf8(e.GetText());
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

}  // namespace

CMainDlg::CMainDlg(CShellPrompts& prompts, QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_prompts(prompts) {
    setObjectName(QStringLiteral("CMainDlg"));
    setWindowTitle(QStringLiteral("Murvane"));
    CreateControls();
    connect(m_btnHide, &QPushButton::clicked, this, &CMainDlg::OnHide);
    connect(m_btnRetrieve, &QPushButton::clicked, this, &CMainDlg::OnRetrieve);
    connect(m_btnHelp, &QPushButton::clicked, this, &CMainDlg::OnHelp);
    connect(m_btnAbout, &QPushButton::clicked, this, &CMainDlg::OnAbout);
    connect(m_btnExit, &QPushButton::clicked, this, &CMainDlg::OnExit);
    m_editMessage->setFocus();
}

CMainDlg::~CMainDlg() = default;

// Made in template order, which Qt's focus chain follows: the editor, then
// the buttons top to bottom. None of the buttons is a default button, so
// Return never starts a command.
void CMainDlg::CreateControls() {
    const CDialogUnits units = CDialogUnits::FromFont(font());
    units.FixSize(this, 382, 235);

    m_editMessage = new QPlainTextEdit(this);
    m_editMessage->setTabChangesFocus(true);
    units.Place(m_editMessage, 2, 2, 279, 231);

    m_stcFrame = new QFrame(this);
    m_stcFrame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_stcFrame->setLineWidth(2);
    m_stcFrame->setAutoFillBackground(true);
    m_stcFrame->setPalette(QPalette(Qt::black));
    units.Place(m_stcFrame, 285, 2, 93, 112);

    const auto makeButton = [&](const QString& strText, int nTop, int nHeight) {
        auto* pButton = new QPushButton(strText, this);
        pButton->setAutoDefault(false);
        units.Place(pButton, 285, nTop, 93, nHeight);
        return pButton;
    };
    m_btnHide = makeButton(QStringLiteral("Hide"), 123, 24);
    m_btnRetrieve = makeButton(QStringLiteral("Retrieve"), 149, 24);
    m_btnHelp = makeButton(QStringLiteral("Help"), 184, 15);
    m_btnAbout = makeButton(QStringLiteral("About"), 201, 15);
    m_btnExit = makeButton(QStringLiteral("Exit"), 218, 15);

    // Painted by eventFilter: black, with the chosen picture over it.
    m_stcPreview = new QWidget(this);
    m_stcPreview->setAttribute(Qt::WA_OpaquePaintEvent);
    m_stcPreview->installEventFilter(this);
    units.Place(m_stcPreview, 288, 4, 87, 107);

    m_editMessage->setObjectName(QStringLiteral("m_editMessage"));
    m_stcFrame->setObjectName(QStringLiteral("m_stcFrame"));
    m_stcPreview->setObjectName(QStringLiteral("m_stcPreview"));
    m_btnHide->setObjectName(QStringLiteral("m_btnHide"));
    m_btnRetrieve->setObjectName(QStringLiteral("m_btnRetrieve"));
    m_btnHelp->setObjectName(QStringLiteral("m_btnHelp"));
    m_btnAbout->setObjectName(QStringLiteral("m_btnAbout"));
    m_btnExit->setObjectName(QStringLiteral("m_btnExit"));
}

bool CMainDlg::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_stcPreview && pEvent->type() == QEvent::Paint) {
        QPainter painter(m_stcPreview);
        painter.fillRect(m_stcPreview->rect(), Qt::black);
        m_preview.Draw(painter, m_strImagePath, m_stcPreview->rect());
        return true;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

void CMainDlg::OnHide() {
    const QString strChosen = m_prompts.ChooseImageFile(this);
    if (strChosen.isEmpty()) return;
    SetImagePath(strChosen);
    const CPasswordScope passwordScope;
    if (!m_prompts.AskNewPassword(this)) return;
    const CSecretBytes password(theApp.m_strPassword);
    theApp.ForgetPassword();

    const QString strOutputPath = MakeOutputPath(m_strImagePath);
    std::optional<QString> failure;
    {
        const CBusyCursor busy;
        failure = PrepareOutputImage(m_strImagePath, strOutputPath);
    }
    // Without a fresh output image there is nothing to hide in: a file left
    // at the output path from earlier is not the picture the user chose.
    if (failure) {
        ShowAppMessage(*failure);
        return;
    }
    if (const auto error = HideMessage(strOutputPath, password.Get())) {
        ShowError(*error);
        return;
    }
    m_prompts.ShowMessage(this, {QStringLiteral("Info"), s_strHidden, QDir::toNativeSeparators(strOutputPath),
                                 QMessageBox::NoIcon});
}

std::optional<QString> CMainDlg::HideMessage(const QString& strOutputPath, const std::string& strPassword) {
    return RunEngineWork([&] {
        const auto pFolder = MakeMessageFolder();
        const std::string strMessagePath = SaveMessageToFile(*pFolder);
        const std::string strOutput = ToLocalPath(strOutputPath);
        // The carrier is the fresh output image itself, which the job
        // rewrites; its destructor releases it after a failed Run too.
        CHideJob job;
        job.Prepare(strOutput, strMessagePath, strPassword);
        job.Run(strOutput);
        job.Release();
    });
}

void CMainDlg::OnRetrieve() {
    const QString strChosen = m_prompts.ChooseImageFile(this);
    if (strChosen.isEmpty()) return;
    SetImagePath(strChosen);
    const CPasswordScope passwordScope;
    if (!m_prompts.AskPassword(this)) return;
    const CSecretBytes password(theApp.m_strPassword);
    theApp.ForgetPassword();

    QString strMessage;
    if (const auto error = RetrieveMessage(password.Get(), strMessage)) {
        ShowError(*error);
        return;
    }
    m_editMessage->setPlainText(strMessage);
}

std::optional<QString> CMainDlg::RetrieveMessage(const std::string& strPassword, QString& strMessage) {
    return RunEngineWork([&] {
        const auto pFolder = MakeMessageFolder();
        const std::unique_ptr<CPayload> pPayload =
            CRetrieveJob(ToLocalPath(m_strImagePath), strPassword).Run();
        const std::string strMessagePath = ToLocalPath(pFolder->filePath(s_strMessageFileName));
        CByteStream stream(strMessagePath, CByteStream::EMode::Write);
        for (const uint8_t nByte : pPayload->GetMessage()) stream.WriteByte(nByte);
        stream.Close();
        strMessage = LoadMessageFromFile(strMessagePath);
    });
}

std::string CMainDlg::SaveMessageToFile(const QTemporaryDir& dir) {
    // Raw text: toPlainText() would turn non-breaking spaces into spaces.
    const QByteArray bytes = EncodeMessageText(m_editMessage->document()->toRawText());
    const std::string strPath = ToLocalPath(dir.filePath(s_strMessageFileName));
    CByteStream stream(strPath, CByteStream::EMode::Write);
    for (const char ch : bytes) stream.WriteByte(static_cast<unsigned char>(ch));
    stream.Close();
    return strPath;
}

QString CMainDlg::LoadMessageFromFile(const std::string& strPath) {
    QFile file(QFile::decodeName(strPath.c_str()));
    if (!file.open(QIODevice::ReadOnly)) throw CEngineException(Messages::kCouldNotOpen);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw CEngineException(Messages::kReadError);
    return DecodeMessageText(bytes);
}

void CMainDlg::OnHelp() {
    const QString strReadme = FindReadme(QCoreApplication::applicationDirPath());
    if (!strReadme.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(strReadme));
}

void CMainDlg::OnAbout() {
    CAboutDlg dlg(this);
    dlg.exec();
}

void CMainDlg::OnExit() {
    accept();
}

QString CMainDlg::MakeOutputPath(const QString& strChosenPath) {
    const qsizetype nNameStart = strChosenPath.lastIndexOf(QLatin1Char('/')) + 1;
    QString strName = strChosenPath.mid(nNameStart).toLower();
    if (strName.contains(QLatin1String(".jpg")))
        strName.replace(QLatin1String(".jpg"), QLatin1String("_new.jpg"));
    else if (strName.contains(QLatin1String(".jpeg")))
        strName.replace(QLatin1String(".jpeg"), QLatin1String("_new.jpeg"));
    else if (strName.contains(QLatin1Char('.')))
        strName.replace(QLatin1Char('.'), QLatin1String("_new."));
    else
        strName.append(QLatin1String("_new"));
    return strChosenPath.left(nNameStart) + strName;
}

QString CMainDlg::FindReadme(const QString& strProgramDir) {
    const QDir programDir(strProgramDir);
    for (const char* pszRelative : {"readme.txt", "../share/doc/murvane/readme.txt"}) {
        const QString strPath = QDir::cleanPath(programDir.filePath(QLatin1String(pszRelative)));
        if (QFileInfo(strPath).isFile()) return strPath;
    }
    return QString();
}

// A new choice always reads the file again, so a picture that cannot be
// shown is reported once for each time it is chosen, never by a repaint.
void CMainDlg::SetImagePath(const QString& strPath) {
    m_strImagePath = strPath;
    const std::optional<QString> failure = m_preview.Load(strPath);
    m_stcPreview->repaint();
    if (failure) ShowAppMessage(*failure);
}

void CMainDlg::ShowError(const QString& strText) {
    m_prompts.ShowMessage(this, {QStringLiteral("Error"), strText, QString(), QMessageBox::NoIcon});
}

void CMainDlg::ShowAppMessage(const QString& strText) {
    m_prompts.ShowMessage(this, {s_strAppTitle, strText, QString(), QMessageBox::Warning});
}
