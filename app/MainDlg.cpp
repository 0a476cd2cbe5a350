#include "MainDlg.h"

#include <sodium.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <cstring>

#include "AboutDlg.h"
#include "DialogPrompts.h"
#include "DialogUnits.h"
#include "MessageText.h"
#include "ReadmeDlg.h"
#include "ShellPrompts.h"
#include "SizeText.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"

const QString CMainDlg::s_strAppTitle = QStringLiteral("Murvane");

namespace {

class CBusyCursor {
public:
    CBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CBusyCursor() { QApplication::restoreOverrideCursor(); }
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;
};

QString FileName(const QString& strPath) {
    return QFileInfo(strPath).fileName();
}

// The local file a drop carries, if any: the first one when there are several.
QString DroppedFile(const QMimeData* pMime) {
    if (pMime == nullptr || !pMime->hasUrls()) return QString();
    for (const QUrl& url : pMime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return QString();
}

void Wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

// Lets the picture a Hide command read go when the command ends: at once
// while the worker is idle, else on the worker once it is done with what it
// is doing (the read itself, when a dialog ended the command before it did),
// since the engine's objects are made and dropped one at a time.
class CPictureRelease {
public:
    CPictureRelease(CEngineWorker& worker, std::shared_ptr<CPictureForHide> pPicture)
        : m_worker(worker), m_pPicture(std::move(pPicture)) {}
    ~CPictureRelease() {
        if (!m_worker.IsBusy()) {
            m_pPicture->Release();
            return;
        }
        m_worker.Post([pPicture = m_pPicture](const CEngineWorker::FnSay&) { pPicture->Release(); },
                      [](const std::optional<SWorkFailure>&) {});
    }
    CPictureRelease(const CPictureRelease&) = delete;
    CPictureRelease& operator=(const CPictureRelease&) = delete;

private:
    CEngineWorker& m_worker;
    std::shared_ptr<CPictureForHide> m_pPicture;
};

std::string ToLocalPath(const QString& strPath) {
    return QFile::encodeName(strPath).toStdString();
}

// Where an output cannot go, and why: the path and the system's reason, or
// the folder that is not there.
QString OutputFailureLine(const QString& strOutput, const CEngineException& e) {
    const QString strFolder = QFileInfo(strOutput).absolutePath();
    if (!QFileInfo(strFolder).isDir())
        return QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(strFolder),
                                             QString::fromUtf8(Messages::kMissingFolder));
    QString strLine = QDir::toNativeSeparators(strOutput);
    if (e.GetSystemError() != 0)
        strLine += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(e.GetSystemError())));
    return strLine;
}

// The template's size and where its controls sit in it, in dialog units.
constexpr int s_nTemplateWidth = 382;
constexpr int s_nTemplateHeight = 273;

}  // namespace

CMainDlg::CMainDlg(CShellPrompts& prompts, QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_prompts(prompts) {
    setObjectName(QStringLiteral("CMainDlg"));
    setWindowTitle(QStringLiteral("Murvane"));
    setAcceptDrops(true);
    CreateControls();
    connect(m_btnHide, &QPushButton::clicked, this, &CMainDlg::OnHide);
    connect(m_btnRetrieve, &QPushButton::clicked, this, &CMainDlg::OnRetrieve);
    connect(m_btnHelp, &QPushButton::clicked, this, &CMainDlg::OnHelp);
    connect(m_btnAbout, &QPushButton::clicked, this, &CMainDlg::OnAbout);
    connect(m_btnExit, &QPushButton::clicked, this, &CMainDlg::OnExit);
    connect(m_editMessage, &QPlainTextEdit::textChanged, this, &CMainDlg::UpdateStatus);
    connect(&m_worker, &CEngineWorker::said, this, [this](const QString& strWhat) {
        if (m_bBusy && !m_bQuitWhenIdle) ShowStatus(strWhat, false);
    });
    UpdateStatus();
    m_editMessage->setFocus();
}

// The worker finishes what it runs before the window's parts go.
CMainDlg::~CMainDlg() {
    m_worker.WaitForIdle();
}

// Made in template order, which Qt's focus chain follows: the editor, then
// the buttons top to bottom. None of the buttons is a default button, so
// Return never starts a command.
void CMainDlg::CreateControls() {
    const CDialogUnits units = CDialogUnits::FromFont(font());
    // The template's size is the smallest that shows everything.
    setMinimumSize(units.Size(s_nTemplateWidth, s_nTemplateHeight));
    resize(minimumSize());

    m_editMessage = new QPlainTextEdit(this);
    m_editMessage->setTabChangesFocus(true);
    units.Place(m_editMessage, 2, 2, 279, 269);

    m_stcFrame = new QFrame(this);
    m_stcFrame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_stcFrame->setLineWidth(2);
    m_stcFrame->setAutoFillBackground(true);
    m_stcFrame->setPalette(QPalette(Qt::black));
    units.Place(m_stcFrame, 285, 2, 93, 112);

    // What the chosen picture holds, or what the worker is doing.
    m_stcStatus = new QLabel(this);
    m_stcStatus->setWordWrap(true);
    m_stcStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stcStatus->setTextFormat(Qt::PlainText);
    units.Place(m_stcStatus, 285, 117, 93, 36);

    const auto makeButton = [&](const QString& strText, int nTop, int nHeight) {
        auto* pButton = new QPushButton(strText, this);
        pButton->setAutoDefault(false);
        units.Place(pButton, 285, nTop, 93, nHeight);
        return pButton;
    };
    m_btnHide = makeButton(QStringLiteral("&Hide"), 162, 24);
    m_btnRetrieve = makeButton(QStringLiteral("&Retrieve"), 188, 24);
    m_btnHelp = makeButton(QStringLiteral("He&lp"), 222, 15);
    m_btnAbout = makeButton(QStringLiteral("&About"), 239, 15);
    m_btnExit = makeButton(QStringLiteral("E&xit"), 256, 15);

    // Painted by eventFilter: black, with the chosen picture over it.
    m_stcPreview = new QWidget(this);
    m_stcPreview->setAttribute(Qt::WA_OpaquePaintEvent);
    m_stcPreview->installEventFilter(this);
    units.Place(m_stcPreview, 288, 4, 87, 107);

    // Moves while the worker runs a command; hidden otherwise.
    m_prgBusy = new QProgressBar(this);
    m_prgBusy->setRange(0, 0);
    m_prgBusy->setTextVisible(false);
    m_prgBusy->setFocusPolicy(Qt::NoFocus);
    m_prgBusy->hide();
    units.Place(m_prgBusy, 285, 154, 93, 5);

    // Files dropped on the editor choose a picture; text dropped there is
    // still the editor's.
    m_editMessage->viewport()->installEventFilter(this);

    m_editMessage->setObjectName(QStringLiteral("m_editMessage"));
    m_stcFrame->setObjectName(QStringLiteral("m_stcFrame"));
    m_stcPreview->setObjectName(QStringLiteral("m_stcPreview"));
    m_stcStatus->setObjectName(QStringLiteral("m_stcStatus"));
    m_prgBusy->setObjectName(QStringLiteral("m_prgBusy"));
    m_btnHide->setObjectName(QStringLiteral("m_btnHide"));
    m_btnRetrieve->setObjectName(QStringLiteral("m_btnRetrieve"));
    m_btnHelp->setObjectName(QStringLiteral("m_btnHelp"));
    m_btnAbout->setObjectName(QStringLiteral("m_btnAbout"));
    m_btnExit->setObjectName(QStringLiteral("m_btnExit"));
    for (QWidget* pControl : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (pControl != m_editMessage) m_rightColumn.emplace_back(pControl, pControl->geometry());
}

// The editor takes what the window grows by; the preview, the status line and
// the buttons keep their size at the right edge.
void CMainDlg::resizeEvent(QResizeEvent* pEvent) {
    QDialog::resizeEvent(pEvent);
    const CDialogUnits units = CDialogUnits::FromFont(font());
    const QSize szExtra = size() - units.Size(s_nTemplateWidth, s_nTemplateHeight);
    const int nRight = std::max(0, szExtra.width());
    const int nDown = std::max(0, szExtra.height());
    m_editMessage->setGeometry(units.Rect(2, 2, 279, 269).adjusted(0, 0, nRight, nDown));
    for (const auto& [pControl, rcTemplate] : m_rightColumn)
        pControl->setGeometry(rcTemplate.translated(nRight, 0));
}

bool CMainDlg::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_stcPreview && pEvent->type() == QEvent::Paint) {
        QPainter painter(m_stcPreview);
        painter.fillRect(m_stcPreview->rect(), Qt::black);
        m_preview.Draw(painter, m_strImagePath, m_stcPreview->rect());
        return true;
    }
    if (pWatched == m_editMessage->viewport()) {
        switch (pEvent->type()) {
            case QEvent::DragEnter:
                dragEnterEvent(static_cast<QDragEnterEvent*>(pEvent));
                return pEvent->isAccepted();
            case QEvent::DragMove:
                dragMoveEvent(static_cast<QDragMoveEvent*>(pEvent));
                return pEvent->isAccepted();
            case QEvent::Drop:
                dropEvent(static_cast<QDropEvent*>(pEvent));
                return pEvent->isAccepted();
            default:
                break;
        }
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* pEvent) {
    if (DroppedFile(pEvent->mimeData()).isEmpty()) {
        pEvent->ignore();
        return;
    }
    pEvent->acceptProposedAction();
}

void CMainDlg::dragMoveEvent(QDragMoveEvent* pEvent) {
    if (DroppedFile(pEvent->mimeData()).isEmpty()) {
        pEvent->ignore();
        return;
    }
    pEvent->acceptProposedAction();
}

void CMainDlg::dropEvent(QDropEvent* pEvent) {
    const QString strPath = DroppedFile(pEvent->mimeData());
    if (strPath.isEmpty()) {
        pEvent->ignore();
        return;
    }
    pEvent->acceptProposedAction();
    ChoosePicture(strPath);
}

void CMainDlg::OnHide() {
    if (m_editMessage->document()->isEmpty()) {
        m_prompts.ShowMessage(this, {s_strAppTitle, QStringLiteral("Type the message to hide first."),
                                     QString(), QMessageBox::Information});
        return;
    }
    const QString strChosen = m_prompts.ChooseImageFile(this, m_strImagePath, EPictureUse::Hide);
    if (strChosen.isEmpty()) return;
    ShowPicture(strChosen);
    // Read once, on the worker, and hidden in as it was read; the picture
    // goes when the command ends.
    const auto pPicture = std::make_shared<CPictureForHide>();
    const CPictureRelease release(m_worker, pPicture);
    ReadPicture(strChosen, pPicture);

    std::unique_ptr<QTemporaryDir> pFolder;
    try {
        pFolder = MakeWorkFolder();
    } catch (const CEngineException& e) {
        ShowError(QString::fromUtf8(e.GetText()));
        return;
    }
    // Everything that can refuse the hide without the password does so
    // first, from that one read: a file that is no picture, a picture that
    // cannot be read or is damaged, a message that cannot fit. Any other
    // picture is encoded as a JPEG by the read.
    const bool bJpeg = IsJpegFile(strChosen);
    QByteArray message = MessageBytes();
    const auto failure =
        RunCommandWork(bJpeg ? QStringLiteral(u"Reading %1…").arg(FileName(strChosen))
                             : QStringLiteral(u"Encoding %1 as JPEG…").arg(FileName(strChosen)),
                       [&, pPicture](const CEngineWorker::FnSay&) {
                           pPicture->ThrowIfUnusable();
                           CheckMessageFits(pPicture->GetFacts(), message, *pFolder);
                       });
    Wipe(message);
    if (failure) ShowFailure(*failure);
    if (FinishQuitIfAsked() || failure) return;

    const std::optional<QString> output = ChooseOutput(MakeOutputPath(strChosen, bJpeg));
    if (!output) return;
    std::optional<SNewPassword> answer = AskNewPassword(strChosen);
    if (!answer) return;
    SHideOrder order{
        MessageBytes(), *output,
        m_preview.GetPixelSize().isEmpty() ? QString() : FormatMegapixels(m_preview.GetPixelSize()),
        std::move(answer->password), answer->bStealth};
    // The work says each step as it starts.
    const auto hideFailure = RunCommandWork(
        QStringLiteral("Deriving the key from the password…"),
        [&](const CEngineWorker::FnSay& say) { HideMessage(order, *pPicture, *pFolder, say); });
    Wipe(order.message);
    order.password.Wipe();
    if (hideFailure) {
        ShowFailure(*hideFailure);
    } else {
        m_editMessage->document()->setModified(false);
        m_strLastWritten = *output;
        if (!m_bQuitWhenIdle)
            m_prompts.ShowMessage(this, {s_strAppTitle, QString::fromUtf8(Messages::kHiddenSuccessfully),
                                         QDir::toNativeSeparators(*output), QMessageBox::Information});
    }
    FinishQuitIfAsked();
}

// Where the picture with the message goes: beside the chosen one, or, when
// that folder cannot take it, where the user says instead. Nothing on Cancel.
// A file already there is replaced only when the user says so; the save
// dialog asks that itself.
std::optional<QString> CMainDlg::ChooseOutput(const QString& strBeside) {
    QString strOutput = strBeside;
    for (;;) {
        try {
            CByteStream::CheckReplaceable(ToLocalPath(strOutput));
            break;
        } catch (const CEngineException& e) {
            const QString strName = QFileInfo(strOutput).fileName();
            if (!m_prompts.AskYesNo(
                    this, {s_strAppTitle, QStringLiteral("%1 cannot be saved there.").arg(strName),
                           OutputFailureLine(strOutput, e) + QStringLiteral("\nChoose another place for it?"),
                           QMessageBox::Warning, QStringLiteral(u"Choose Another Place…")}))
                return std::nullopt;
            strOutput = m_prompts.ChooseSaveFile(this, QStringLiteral("Save the picture with the message"),
                                                 strName, CDialogPrompts::s_strJpegFilter);
            if (strOutput.isEmpty()) return std::nullopt;
        }
    }
    if (strOutput == strBeside && !ConfirmReplace(strOutput)) return std::nullopt;
    return strOutput;
}
// An existing file (or a link, even one to nothing) at the output path is
// replaced only when the user says so.
bool CMainDlg::ConfirmReplace(const QString& strOutputPath) {
    const QFileInfo output(strOutputPath);
    if (!output.exists() && !output.isSymLink()) return true;
    return m_prompts.AskYesNo(
        this, {s_strAppTitle, QStringLiteral("%1 already exists. Replace it?").arg(output.fileName()),
               QStringLiteral("The picture with the message would take its place in %1.")
                   .arg(QDir::toNativeSeparators(output.absolutePath())),
               QMessageBox::Question});
}

// An empty password is taken only when the user confirms it; No asks again.
std::optional<SNewPassword> CMainDlg::AskNewPassword(const QString& strPicture) {
    for (;;) {
        std::optional<SNewPassword> answer = m_prompts.AskNewPassword(this, FileName(strPicture));
        if (!answer || !answer->password.IsEmpty()) return answer;
        if (m_prompts.AskYesNo(
                this,
                {s_strAppTitle, QStringLiteral("Hide without a password? Anyone with Murvane can read it."),
                 QString(), QMessageBox::Question}))
            return answer;
    }
}

// The dialog opens on the picture Hide wrote last, else on the one chosen last.
void CMainDlg::OnRetrieve() {
    const QString strStart = !m_strLastWritten.isEmpty() && QFileInfo::exists(m_strLastWritten)
                                 ? m_strLastWritten
                                 : m_strImagePath;
    const QString strChosen = m_prompts.ChooseImageFile(this, strStart, EPictureUse::Retrieve);
    if (strChosen.isEmpty()) return;
    ChoosePicture(strChosen, false);
    if (const std::optional<SWorkFailure> refusal = RefusePicture(strChosen, true)) {
        ShowFailure(*refusal);
        return;
    }
    const std::optional<CSecretString> password = m_prompts.AskPassword(this, FileName(strChosen));
    if (!password) return;

    SRetrievedMessage retrieved;
    auto failure = RunCommandWork(
        QStringLiteral("Reading the picture and deriving the key from the password…"),
        [&](const CEngineWorker::FnSay& say) { retrieved = RetrieveMessage(strChosen, *password, say); });
    if (failure) {
        // Nothing found tells the user what may have happened, alike for a
        // stealth picture and a wrong password on it.
        const QByteArray text = failure->strText.toUtf8();
        if (text == Messages::kCouldNotRetrieve || text == Messages::kNoHiddenMessage)
            failure->strDetail = QString::fromUtf8(Messages::kNothingFoundHint);
        ShowFailure(*failure);
    } else if (retrieved.bText) {
        ReplaceText(retrieved.strText);
    } else {
        OfferToSave(retrieved);
        Wipe(retrieved.bytes);
    }
    FinishQuitIfAsked();
}

// A message that is not this program's text would be changed by the editor,
// and hiding the editor's text again would lose the file: it is saved as a
// file, or not at all, and the editor keeps what it holds.
void CMainDlg::OfferToSave(const SRetrievedMessage& retrieved) {
    if (!m_prompts.AskYesNo(
            this, {s_strAppTitle,
                   QStringLiteral("This message is a file: %1, %2.")
                       .arg(retrieved.strName, FormatBytes(static_cast<uint64_t>(retrieved.bytes.size()))),
                   QStringLiteral("Save it as a file of its own? The text in the editor stays as it is."),
                   QMessageBox::Information, QStringLiteral(u"Save…")}))
        return;
    const QString strPath = m_prompts.ChooseSaveFile(this, QStringLiteral("Save the message"),
                                                     retrieved.strSaveName, QStringLiteral("All files (*)"));
    if (strPath.isEmpty()) return;
    try {
        SaveMessageFile(strPath, retrieved.bytes);
    } catch (const CEngineException& e) {
        ShowError(QString::fromUtf8(e.GetText()), OutputFailureLine(strPath, e));
    }
}

// Why a chosen file cannot be retrieved from, or used at all, before any
// password is asked: it cannot be read, it is no picture, or (bJpegOnly) it
// is no JPEG file.
std::optional<SWorkFailure> CMainDlg::RefusePicture(const QString& strPath, bool bJpegOnly) const {
    const std::optional<SWorkFailure> unreadable =
        CEngineWorker::CaptureFailure([&] { CheckReadable(strPath); });
    if (unreadable) return unreadable;
    const bool bJpeg = IsJpegFile(strPath);
    if (bJpeg || (!bJpegOnly && m_preview.IsHolding(strPath))) return std::nullopt;
    const char* pszHint = m_preview.IsHolding(strPath) ? Messages::kNotAJpegHint : Messages::kNotAPictureHint;
    return SWorkFailure{SWorkFailure::EKind::Engine, QString::fromUtf8(Messages::kFormatNotSupported),
                        QDir::toNativeSeparators(strPath) + QLatin1Char('\n') + QString::fromUtf8(pszHint)};
}

// The editor's text as a record stores it. Raw text: toPlainText() would turn
// non-breaking spaces into spaces.
QByteArray CMainDlg::MessageBytes() const {
    return EncodeMessageText(m_editMessage->document()->toRawText());
}

// One edit block, so that Undo brings the earlier text back; setPlainText
// would clear the undo history. The text now is the picture's own, so it is
// not at risk until it is changed.
void CMainDlg::ReplaceText(const QString& strText) {
    QTextDocument* pDocument = m_editMessage->document();
    QTextCursor cursor(pDocument);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(strText);
    cursor.endEditBlock();
    pDocument->setModified(false);
    cursor.movePosition(QTextCursor::Start);
    m_editMessage->setTextCursor(cursor);
}

bool CMainDlg::HasUnsavedText() const {
    const QTextDocument* pDocument = m_editMessage->document();
    return pDocument->isModified() && !pDocument->isEmpty();
}

std::optional<SWorkFailure> CMainDlg::RunCommandWork(const QString& strActivity,
                                                     CEngineWorker::FnWork fnWork) {
    SetBusy(true, strActivity);
    std::optional<SWorkFailure> failure;
    {
        const CBusyCursor busy;
        failure = m_worker.Run(std::move(fnWork));
    }
    SetBusy(false);
    return failure;
}

void CMainDlg::SetBusy(bool bBusy, const QString& strActivity) {
    m_bBusy = bBusy;
    for (QPushButton* pButton : {m_btnHide, m_btnRetrieve, m_btnHelp, m_btnAbout, m_btnExit})
        pButton->setEnabled(!bBusy);
    m_editMessage->setReadOnly(bBusy);
    m_prgBusy->setVisible(bBusy);
    if (bBusy)
        ShowStatus(strActivity, false);
    else
        UpdateStatus();
}

void CMainDlg::done(int nResult) {
    if (m_bBusy) {
        if (m_bQuitWhenIdle) return;
        if (m_prompts.AskYesNo(
                this, {s_strAppTitle, QStringLiteral("Murvane is still at work. Quit once it is done?"),
                       QStringLiteral("The picture is either written whole or left as it was."),
                       QMessageBox::Question})) {
            m_bQuitWhenIdle = true;
            m_nQuitResult = nResult;
            ShowStatus(QStringLiteral("Finishing, then quitting…"), false);
        }
        return;
    }
    if (HasUnsavedText() &&
        !m_prompts.AskYesNo(this,
                            {s_strAppTitle, QStringLiteral("The text has not been hidden. Quit and lose it?"),
                             QString(), QMessageBox::Question}))
        return;
    QDialog::done(nResult);
}

// After a command's engine call: a quit asked for meanwhile happens now,
// still asking about text that was not hidden.
bool CMainDlg::FinishQuitIfAsked() {
    if (!m_bQuitWhenIdle) return false;
    m_bQuitWhenIdle = false;
    done(m_nQuitResult);
    return true;
}

void CMainDlg::OnHelp() {
    const QString strReadme = FindReadme(QCoreApplication::applicationDirPath());
    QString strText;
    if (!strReadme.isEmpty()) {
        QFile file(strReadme);
        if (file.open(QIODevice::ReadOnly)) strText = QString::fromUtf8(file.readAll());
    }
    if (strText.isEmpty()) {
        const QDir programDir(QCoreApplication::applicationDirPath());
        m_prompts.ShowMessage(this, {s_strAppTitle, QStringLiteral("The read-me file could not be found."),
                                     QStringLiteral("Murvane looks for readme.txt in %1 and in %2.")
                                         .arg(QDir::toNativeSeparators(programDir.path()),
                                              QDir::toNativeSeparators(QDir::cleanPath(programDir.filePath(
                                                  QStringLiteral("../share/doc/murvane"))))),
                                     QMessageBox::Warning});
        return;
    }
    if (m_pReadme == nullptr) m_pReadme = new CReadmeDlg(this);
    m_pReadme->ShowText(strText, strReadme);
}

void CMainDlg::OnAbout() {
    CAboutDlg dlg(this);
    dlg.exec();
}

void CMainDlg::OnExit() {
    accept();
}

QString CMainDlg::MakeOutputPath(const QString& strChosenPath, bool bJpeg) {
    const qsizetype nNameStart = strChosenPath.lastIndexOf(QLatin1Char('/')) + 1;
    QString strName = strChosenPath.mid(nNameStart);
    // A leading dot starts a hidden file's name, not an extension.
    const qsizetype nDot = strName.lastIndexOf(QLatin1Char('.'));
    const QString strExtension = nDot > 0 ? strName.mid(nDot) : QString();
    const bool bJpegExtension = strExtension.compare(QLatin1String(".jpg"), Qt::CaseInsensitive) == 0 ||
                                strExtension.compare(QLatin1String(".jpeg"), Qt::CaseInsensitive) == 0;
    if (nDot > 0) strName.truncate(nDot);
    strName += QLatin1String("_new") + (bJpeg && bJpegExtension ? strExtension : QStringLiteral(".jpg"));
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
// shown is reported once for each time it is chosen, never by a repaint. Its
// capacity is read on the worker, after whatever the worker is doing.
void CMainDlg::ChoosePicture(const QString& strPath, bool bReport) {
    ShowPicture(strPath);
    m_strLastWritten.clear();
    ReadPicture(strPath, nullptr);
    if (!bReport) return;
    if (const std::optional<SWorkFailure> refusal = RefusePicture(strPath, false)) ShowFailure(*refusal);
}

// With pForHide, the read keeps the picture there for the hide.
void CMainDlg::ReadPicture(const QString& strPath, const std::shared_ptr<CPictureForHide>& pForHide) {
    const int nChoice = m_nChoice;
    auto pFacts = std::make_shared<SPictureFacts>();
    m_worker.Post(
        [strPath, pFacts, pForHide](const CEngineWorker::FnSay& say) {
            *pFacts = pForHide ? pForHide->Load(strPath, say) : ReadPictureFacts(strPath);
        },
                  [this, nChoice, pFacts](const std::optional<SWorkFailure>& readFailure) {
                      if (nChoice != m_nChoice) return;
                      if (readFailure)
                          m_strFactsFailure = readFailure->strText;
                      else
                          m_facts = *pFacts;
                      UpdateStatus();
                  });
}

void CMainDlg::ShowPicture(const QString& strPath) {
    m_strImagePath = strPath;
    ++m_nChoice;
    m_facts.reset();
    m_strFactsFailure.clear();
    m_preview.Load(strPath);
    m_stcPreview->repaint();
    UpdateStatus();
}

QString CMainDlg::GetStatusText() const {
    return m_stcStatus->text();
}

// The picture's size and what it surely holds, then the message's size
// against that while there is text; a message past it is shown as a warning.
void CMainDlg::UpdateStatus() {
    if (m_bBusy) return;
    if (m_strImagePath.isEmpty()) {
        ShowStatus(QStringLiteral("Drop a picture here, or choose one with Hide or Retrieve."), false);
        return;
    }
    if (!m_facts) {
        if (!m_strFactsFailure.isEmpty())
            ShowStatus(m_strFactsFailure, true);
        else if (!m_preview.GetPixelSize().isEmpty())
            ShowStatus(FormatPictureSize(m_preview.GetPixelSize()) + QStringLiteral(u", reading…"), false);
        else
            ShowStatus(QStringLiteral(u"Reading the picture…"), false);
        return;
    }
    if (!m_facts->strDamage.isEmpty()) {
        ShowStatus(QStringLiteral("%1, damaged (%2): nothing can be hidden in it")
                       .arg(FormatPictureSize(m_facts->size), m_facts->strDamage),
                   true);
        return;
    }
    QString strText = m_facts->nTextCapacity == 0
                          ? QStringLiteral("%1, holds hardly any text").arg(FormatPictureSize(m_facts->size))
                          : QStringLiteral("%1, holds about %2 of text")
                                .arg(FormatPictureSize(m_facts->size), FormatBytes(m_facts->nTextCapacity));
    if (m_facts->bReencoded) strText += QStringLiteral(" as a JPEG");
    bool bWarning = false;
    const QString strRaw = m_editMessage->document()->toRawText();
    if (!m_editMessage->document()->isEmpty()) {
        const auto nMessageBytes = static_cast<uint64_t>(EncodeMessageText(strRaw).size());
        bWarning = nMessageBytes > m_facts->nTextCapacity;
        strText += bWarning
                       ? QStringLiteral(". The message, %1, may not fit.").arg(FormatBytes(nMessageBytes))
                       : QStringLiteral(". The message: %1.").arg(FormatBytes(nMessageBytes));
    }
    ShowStatus(strText, bWarning);
}

void CMainDlg::ShowStatus(const QString& strText, bool bWarning) {
    m_stcStatus->setText(strText);
    QPalette palette = m_stcStatus->palette();
    palette.setColor(QPalette::WindowText,
                     bWarning ? QColor(0xB0, 0x00, 0x20) : this->palette().color(QPalette::WindowText));
    m_stcStatus->setPalette(palette);
    m_stcStatus->setProperty("warning", bWarning);
    emit statusShown(strText);
}

void CMainDlg::ShowFailure(const SWorkFailure& failure) {
    if (failure.eKind == SWorkFailure::EKind::ImagePass)
        ShowAppMessage(failure.strText);
    else
        ShowError(failure.strText, failure.strDetail);
}

void CMainDlg::ShowError(const QString& strText, const QString& strDetail) {
    m_prompts.ShowMessage(this, {s_strAppTitle, strText, strDetail, QMessageBox::Critical});
}

void CMainDlg::ShowAppMessage(const QString& strText) {
    m_prompts.ShowMessage(this, {s_strAppTitle, strText, QString(), QMessageBox::Warning});
}
