/*
 * Puts a file offer to the user and turns the reaction into one answer for the delegate, followed
 * by a download when it was accepted. updateUI() stores the offer and showWindow() starts the
 * countdown; then Cancel, Save or the timer takes over, and each of them stops the timer first.
 * Save leads through a file dialog, and only a chosen path counts as acceptance and reaches
 * startDownload(), which reports the outcome separately.
 */
#include "FileTransfer/ReceiveFileWindowController.h"

#include "Controls/FlatButton.h"
#include "FileTransfer/ReceiveFileWinOperator.h"
#include "FileTransfer/VXSessionDownloader.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "ui_ReceiveFileWindowController.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

namespace {

constexpr double kAnswerSeconds = 10.0;
constexpr double kAnswerTolerance = 0.9;
constexpr const char* kFallbackName = "ReceivedFile";

} // namespace

// The factory is a lambda written inside this member because the constructor is private and the
// window helper could not call it itself.
ReceiveFileWindowController* ReceiveFileWindowController::sharedReceiveFileWindow()
{
    return sharedWindowInstance<ReceiveFileWindowController>(
        [] { return new ReceiveFileWindowController(); });
}

ReceiveFileWindowController::ReceiveFileWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::ReceiveFileWindowController>())
{
    ui->setupUi(this);
    setObjectName("ReceiveFileWindowController");
    connect(ui->cancelBtn, &QPushButton::clicked, this, &ReceiveFileWindowController::cancelBtnClickAction);
    connect(ui->saveBtn, &QPushButton::clicked, this, &ReceiveFileWindowController::saveBtnClickAction);
    windowDidLoad();
}

// Defined here because the unique_ptr members point to types the header only forward-declares;
// destroying them needs the full types.
ReceiveFileWindowController::~ReceiveFileWindowController() = default;

void ReceiveFileWindowController::windowDidLoad()
{
    fillWindowBackground(this);
    ui->cancelBtn->setText(Localized::text("CancelButton"));
    ui->saveBtn->setText(Localized::text("ReceiveFile_Save"));
}

QLabel* ReceiveFileWindowController::receiveTipsLabel() const
{
    return ui->receiveTipsLabel;
}

QLabel* ReceiveFileWindowController::receiveFileNameLabel() const
{
    return ui->receiveFileNameLabel;
}

FlatButton* ReceiveFileWindowController::cancelBtn() const
{
    return ui->cancelBtn;
}

FlatButton* ReceiveFileWindowController::saveBtn() const
{
    return ui->saveBtn;
}

// For example "docs/report.pdf" gives "report.pdf", while "docs/" leaves an empty last part and
// gives the fallback name. "." and ".." name folders, so they fall back too. The category test
// also removes the control characters from 0x80 to 0x9F, which the two numeric tests let through.
QString ReceiveFileWindowController::safeFileName(const QString& offered)
{
    QString name = offered.section('/', -1);
    QString clean;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F && c.category() != QChar::Other_Control)
            clean.append(c);
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == "." || clean == "..")
        return kFallbackName;
    return clean;
}

void ReceiveFileWindowController::showWindow()
{
    if (!isVisible()) {
        // Centred on the screen, as the window first appears.
        const QScreen* at = screen() ? screen() : QGuiApplication::primaryScreen();
        if (at)
            move(at->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
    // startShowTimer() does nothing while a timer exists, so without this stop a second offer
    // would only get the time left over from the first.
    stopShowTimer();
    startShowTimer();
}

bool ReceiveFileWindowController::updateUI(const QString& serverName, const QString& fileName,
                                           const QString& urlString)
{
    // The name is tested for null, not for empty: an empty but non-null server name is accepted
    // and simply gets no highlight.
    if (serverName.isNull() || fileName.isEmpty() || urlString.isEmpty())
        return false;
    const QString text = Localized::text("ReceiveFile_Tips").arg(serverName);
    const QString name = serverName.toHtmlEscaped();
    // The sentence and the name are escaped in the same way, so the name is still found inside the
    // sentence and any markup in it shows as plain text.
    QString html = text.toHtmlEscaped();
    // Searching for an empty string would match at position 0, hence the explicit -1.
    const int at = serverName.isEmpty() ? -1 : html.indexOf(name);
    if (at >= 0)
        html.replace(at, name.size(),
                     QStringLiteral("<span style=\"color:rgb(225,101,73)\">%1</span>").arg(name));
    QFont font = ui->receiveTipsLabel->font();
    font.setPointSize(16);
    ui->receiveTipsLabel->setFont(font);
    ui->receiveTipsLabel->setAlignment(Qt::AlignCenter);
    ui->receiveTipsLabel->setText(html);
    currentServerName_ = serverName;
    fileName_ = fileName;
    ui->receiveFileNameLabel->setText(fileName);
    fileUrlStr_ = urlString;
    return true;
}

void ReceiveFileWindowController::startShowTimer()
{
    if (showTimer_)
        return;
    showTimer_ = Timer::scheduled(
        kAnswerSeconds, false, [this] { showTimerOutPack(); }, Timer::Mode::Default, kAnswerTolerance);
}

// Releasing the pointer at once makes isTimerRunning() false and lets startShowTimer() create a
// new timer straight away, while the old object is deleted later from the main queue.
void ReceiveFileWindowController::stopShowTimer()
{
    if (!showTimer_)
        return;
    showTimer_->invalidate();
    // Not freed here: this may run inside the timer's own callback.
    Timer* spent = showTimer_.release();
    DispatchQueue::main().async([spent] { delete spent; });
}

void ReceiveFileWindowController::showTimerOutPack()
{
    stopShowTimer();
    if (delegate_)
        delegate_->buttonClickEvent(2);
    close();
}

void ReceiveFileWindowController::cancelBtnClickAction()
{
    stopShowTimer();
    if (delegate_)
        delegate_->buttonClickEvent(0);
    close();
}

// Pressing Save is not yet an answer. The countdown ends here, so the delegate hears nothing until
// the dialog finishes: 1 with a chosen path, 0 when it is dismissed.
void ReceiveFileWindowController::saveBtnClickAction()
{
    stopShowTimer();
    close();
    // At most one save dialog stays around. The QPointer turns null when a closed dialog deletes
    // itself, so no stale pointer is touched here.
    if (savePanel_)
        savePanel_->deleteLater();
    auto* panel = new QFileDialog(VorlixGlobal::getOnlyWindow());
    panel->setObjectName("ReceiveFileSavePanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // Window modality blocks the parent window, so without a main window the dialog has to block
    // the whole application instead.
    panel->setWindowModality(panel->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        panel->setDirectory(downloads);
    panel->selectFile(safeFileName(fileName_));
    savePanel_ = panel;
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        // Read before close(), which sets off the dialog's deletion through WA_DeleteOnClose.
        const QStringList chosen = panel->selectedFiles();
        panel->close();
        if (result != QDialog::Accepted || chosen.isEmpty()) {
            if (delegate_)
                delegate_->buttonClickEvent(0);
            return;
        }
        // The acceptance goes out before the download starts, so the delegate gets 1 here ahead of
        // any downloadStatChanged().
        if (delegate_)
            delegate_->buttonClickEvent(1);
        startDownload(chosen.first());
    });
    panel->open();
}

// The callbacks may capture this because the window owns the downloader, whose destructor drops
// the completion. For the same reason a download replaced by a newer one ends without a
// downloadStatChanged() call.
void ReceiveFileWindowController::startDownload(const QString& path)
{
    VLOG_INFO("savePath ={}", path.toStdString());
    auto downloader = VXSessionDownloader::downloadWithURLString(
        fileUrlStr_, path, [](uint64_t total) { VLOG_INFO("totalSize={}", total); },
        [](uint64_t piece, uint64_t, uint64_t inFile) {
            VLOG_DEBUG("progress={},alreadyDownloadLength = {}", piece, inFile);
        },
        [this, path](const std::optional<VXSessionDownloader::Error>& error) {
            if (error) {
                VLOG_ERROR("|||下载发生了错误｜｜｜:{{{}}}", error->text.toStdString());
                // A cancelled download is only logged; the delegate gets neither 0 nor 1 for it.
                if (error->code == VXSessionDownloader::kCancelled) {
                    VLOG_INFO("cancel download by user self");
                    return;
                }
                VLOG_ERROR("download error:{}", error->text.toStdString());
                if (delegate_)
                    delegate_->downloadStatChanged(0);
                return;
            }
            VLOG_INFO("{{download end--------------}}");
            if (!QFileInfo::exists(path)) {
                VLOG_ERROR("download did finish ,but file not exitst");
                if (delegate_)
                    delegate_->downloadStatChanged(0);
                return;
            }
            if (delegate_)
                delegate_->downloadStatChanged(1);
        });
    // The previous download is replaced; its task ends with it.
    downloader_ = std::move(downloader);
    downloader_->start();
}
