/*
 * Shows a message with one button in a shared window and can block its caller in a nested event
 * loop until a window closes. Callers fill it through showMessage; the button or the Return key
 * turns the stored identifier into a cancel notification and closes the window. The close-watcher
 * notification, not the button itself, ends the modal loop. m_modalLoop is set only while runModal
 * is at work, and hideEvent relies on it to tell a passing hide from the end of a modal showing.
 */
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"

#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Windows/SharedWindow.h"
#include "Windows/WindowCloseWatcher.h"
#include "Windows/WindowLevel.h"
#include "ui_MasterControlWarnWindowController.h"

#include <QEventLoop>
#include <QKeyEvent>

MasterControlWarnWindowController* MasterControlWarnWindowController::sharedInteractionTipWindow()
{
    return sharedWindowInstance<MasterControlWarnWindowController>(
        [] { return new MasterControlWarnWindowController(); });
}

MasterControlWarnWindowController::MasterControlWarnWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::MasterControlWarnWindowController>())
{
    ui->setupUi(this);
    windowDidLoad();
}

// Needs the complete Ui class to delete the unique_ptr's object, hence its place here.
MasterControlWarnWindowController::~MasterControlWarnWindowController() = default;

void MasterControlWarnWindowController::windowDidLoad()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    ui->masterConWarn_multiText->setWordWrap(true);
    connect(ui->masterConWarn_button, &QPushButton::clicked, this,
            [this] { enterConfirmButtonClickAction(); });
    WindowCloseWatcher::install();
    // Observes the closing of windows for as long as this object is in use; outside a modal run
    // stopModalAction returns without effect.
    m_closeToken = NotificationCenter::defaultCenter().addObserver(
        WindowCloseWatcher::kWindowWillClose, nullptr, [this](const Notification&) { stopModalAction(); });
}

// Matches the identifier exactly and case-sensitively: "cast_initiativeRequest" gives
// "iniativeCancelRequestCast". Observers have to use these names letter for letter.
const char* MasterControlWarnWindowController::cancelNotificationForIdentifier(const QString& identifier)
{
    if (identifier == "cast_initiativeRequest")
        return "iniativeCancelRequestCast";
    if (identifier == "ifp_initiativeRequest")
        return "iniativeCancelRequestIfp";
    if (identifier == "cast_initiativeFullScreen")
        return "iniativeCancelFullScreen";
    if (identifier == "fileShare_initiativeRequest")
        return "iniativeCancelRequestFileShare";
    // An empty text instead of null lets the caller test the first character without a null check.
    return "";
}

void MasterControlWarnWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void MasterControlWarnWindowController::showMessage(const QString& text, const QString& buttonTitle,
                                                    const QString& buttonIdentifier)
{
    showWindow();
    WindowLevel::setLevel(this, WindowLevel::kFloating);
    setMessageText(text);
    setButtonTitle(buttonTitle);
    setButtonIdentifier(buttonIdentifier);
}

void MasterControlWarnWindowController::setMessageText(const QString& text)
{
    ui->masterConWarn_multiText->setText(text);
}

QString MasterControlWarnWindowController::messageText() const
{
    return ui->masterConWarn_multiText->text();
}

void MasterControlWarnWindowController::setButtonTitle(const QString& title)
{
    ui->masterConWarn_button->setTitle(title);
}

void MasterControlWarnWindowController::setButtonIdentifier(const QString& identifier)
{
    ui->masterConWarn_button->setIdentifier(identifier);
}

QString MasterControlWarnWindowController::buttonIdentifier() const
{
    return ui->masterConWarn_button->identifier();
}

QFrame* MasterControlWarnWindowController::masterConWarn_box() const
{
    return ui->masterConWarn_box;
}

QLabel* MasterControlWarnWindowController::masterConWarn_multiText() const
{
    return ui->masterConWarn_multiText;
}

FlatButton* MasterControlWarnWindowController::masterConWarn_button() const
{
    return ui->masterConWarn_button;
}

void MasterControlWarnWindowController::enterConfirmButtonClickAction()
{
    // The identifier is read at the click, so the button acts for the message set last.
    const char* name = cancelNotificationForIdentifier(buttonIdentifier());
    if (*name)
        NotificationCenter::defaultCenter().post(name);
    close();
    VLOG_INFO("<masterConWarn_buttonClickAction> masterConWarnWindow close!");
}

void MasterControlWarnWindowController::keyReleaseEvent(QKeyEvent* event)
{
    // Qt reports the keypad's key as Key_Enter and the main one as Key_Return; both count as
    // pressing the button.
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    VLOG_CONSOLE("MasterControlWarnWindowController enterKey:{}", isReturn ? 36 : event->key());
    if (isReturn)
        enterConfirmButtonClickAction();
}

// Blocks the caller but keeps events flowing. The window is made application-modal for the run and
// gets its former modality back afterwards, staying hidden if it was closed meanwhile.
void MasterControlWarnWindowController::runModal()
{
    // A second run would overwrite the pointer to the outer loop, which could then no longer be
    // ended.
    if (m_modalLoop)
        return;
    QEventLoop loop;
    // Set before the hide below, so that hideEvent leaves the modality alone during the re-show.
    m_modalLoop = &loop;
    const Qt::WindowModality before = windowModality();
    // A window that is already modal but hidden also has to be shown, or the loop would run
    // without it.
    if (before != Qt::ApplicationModal || !isVisible()) {
        // Modality applies to a hidden window only; re-show it modal.
        hide();
        setWindowModality(Qt::ApplicationModal);
        show();
    }
    {
        ModalScope modal;
        loop.exec();
    }
    // The loop lives on this stack frame, so the pointer must not outlast it.
    m_modalLoop = nullptr;
    if (before != Qt::ApplicationModal) {
        // Read before the hide, which would otherwise make the answer always false.
        const bool visible = isVisible();
        hide();
        // Comes after the hide because hideEvent, with the loop pointer now null, has just reset
        // the modality to NonModal.
        setWindowModality(before);
        if (visible)
            show();
    }
}

void MasterControlWarnWindowController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A window made modal for one run is a plain window again once it is gone.
    if (!m_modalLoop && windowModality() != Qt::NonModal)
        setWindowModality(Qt::NonModal);
}

void MasterControlWarnWindowController::stopModalAction()
{
    if (!m_modalLoop)
        return;
    // Only asks the loop to end; runModal then continues after exec and restores the window.
    m_modalLoop->quit();
    VLOG_CONSOLE("here enter masterControlWarnWindow stop modal");
}
