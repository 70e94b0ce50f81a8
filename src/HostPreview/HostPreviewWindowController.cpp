/*
 * Runs one preview window from load to close: it shows the receiver's pictures and turns mouse,
 * key, text and toolbar input into commands on one socket. showWindow has to come before
 * startPreview, since loading decides between the decoder and the JPEG loader. A first-frame
 * status of 0 sets the flag that the mouse and toolbar handlers test before they send. The
 * annotation flag is shared with the socket's listener, which sets it once the pen's start has
 * been written. Closing runs from the window's close event: pictures stop, the last commands are
 * queued, then the socket drains.
 */
#include "HostPreview/HostPreviewWindowController.h"

#include "Controls/BottomLeftGeometry.h"
#include "HostPreview/ImageLoader.h"
#include "HostPreview/PreviewScheduler.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/PreviewVideoView.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "HostPreview/drawView.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"
#include "ui_HostPreviewWindowController.h"
#include "ui_VerticalHostPreviewWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QToolBar>
#include <atomic>

namespace {

// Read at each connect and each loader start, so a port set for a test counts for later
// connections and leaves an open one as it is.
std::atomic<uint16_t> g_controlPort{static_cast<uint16_t>(HostPreviewWindowController::kControlPort)};
std::atomic<uint16_t> g_imagePort{ImageLoader::kReceiverPort};

// The tag of a finished write comes back in socketDidWrite, which is how the listener tells the
// pen's start from other commands; the other tags change nothing there.
constexpr long kTagPlain = 0;
constexpr long kTagTouch = 110;
constexpr long kTagAnnotationStart = 111;
constexpr int kToolbarHeight = 48;
constexpr int kToolbarItemWidth = 72;

} // namespace

// The window itself: hands its close and key-equivalent events to the controller.
class HostPreviewWindow : public QMainWindow
{
public:
    explicit HostPreviewWindow(HostPreviewWindowController* owner) : m_owner(owner) {}
    // The window outlives its controller until the event loop deletes it, so the destructor calls
    // this to keep later events from reaching a dead owner.
    void detach() { m_owner = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (m_owner)
            m_owner->windowWillClose();
        event->accept();
    }
    bool event(QEvent* event) override
    {
        // Qt sends ShortcutOverride before it runs a shortcut. Accepting it while a mouse press is
        // in progress keeps the key from triggering one.
        if (m_owner && event->type() == QEvent::ShortcutOverride) {
            if (m_owner->performKeyEquivalent(true)) {
                event->accept();
                return true;
            }
        }
        return QMainWindow::event(event);
    }

private:
    HostPreviewWindowController* m_owner;
};

// The connection's callbacks run on its own queue: they touch only what they share with the
// window, never the window itself, so that a window going away on the main thread cannot meet one.
class HostPreviewWindowController::SocketListener : public AsyncSocketDelegate
{
public:
    SocketListener(std::shared_ptr<std::atomic<bool>> isAnnotation, std::string host)
        : m_isAnnotation(std::move(isAnnotation)), m_host(std::move(host))
    {}
    void socketDidConnect(AsyncSocket&, const std::string& host, uint16_t port) override
    {
        // The connection itself turns Nagle's algorithm off, so each touch leaves at once.
        VLOG_INFO("host preview socket did connect to {}:{}", host, port);
    }
    void socketDidWrite(AsyncSocket&, long tag) override
    {
        // Until this write is done the mouse handlers still send touches, so the switch from
        // touches to pen strokes follows the start command and does not run ahead of it.
        if (tag == kTagAnnotationStart)
            m_isAnnotation->store(true);
    }
    void socketDidDisconnect(AsyncSocket&, const SocketError&) override
    {
        VLOG_INFO("host preview socket did disconnect with {}", m_host);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_isAnnotation;
    const std::string m_host;
};

// One set of pointers for both forms, so the rest of the controller need not know which was built.
// The widgets belong to the window's Qt tree: don't delete them here, and don't use them once the
// window is gone.
struct HostPreviewWindowController::Ui
{
    std::unique_ptr<::Ui::HostPreviewWindowController> landscape;
    std::unique_ptr<::Ui::VerticalHostPreviewWindowController> portrait;
    PreviewContentView* contentView = nullptr;
    drawView* annotationView = nullptr;
    QToolBar* toolBar = nullptr;
    QAction* btnTVBack = nullptr;
    QAction* btnTVHome = nullptr;
    QAction* btnTVPen = nullptr;
    QAction* btnTVDelete = nullptr;

    // A template because the two generated classes share no base; both forms must give these
    // widgets the same names, or this does not compile.
    template <class Generated> void take(Generated& g)
    {
        contentView = g.contentView;
        annotationView = g.annotationView;
        toolBar = g.toolBar;
        btnTVBack = g.btnTVBack;
        btnTVHome = g.btnTVHome;
        btnTVPen = g.btnTVPen;
        btnTVDelete = g.btnTVDelete;
    }
};

std::shared_ptr<HostPreviewWindowController>
HostPreviewWindowController::initWithWindowNibName(const QString& name)
{
    if (name == "VerticalHostPreviewWindowController")
        return std::make_shared<VerticalHostPreviewWindowController>();
    // Any name but the portrait one gives the landscape window. std::make_shared can't reach the
    // protected constructor, hence the plain new.
    return std::shared_ptr<HostPreviewWindowController>(new HostPreviewWindowController(false));
}

void HostPreviewWindowController::setControlPortForTesting(uint16_t port)
{
    // Passing 0 restores the default port, as it does in the setter below.
    g_controlPort = port ? port : static_cast<uint16_t>(kControlPort);
}

void HostPreviewWindowController::setImagePortForTesting(uint16_t port)
{
    g_imagePort = port ? port : ImageLoader::kReceiverPort;
}

// Builds the widgets only. Handlers and delegates wait for windowDidLoad, because weak_from_this
// yields an empty pointer until a shared pointer owns the object.
HostPreviewWindowController::HostPreviewWindowController(bool vertical)
    : m_vertical(vertical), m_ui(std::make_unique<Ui>())
{
    m_window = std::make_unique<HostPreviewWindow>(this);
    if (vertical) {
        m_ui->portrait = std::make_unique<::Ui::VerticalHostPreviewWindowController>();
        m_ui->portrait->setupUi(m_window.get());
        m_ui->take(*m_ui->portrait);
    } else {
        m_ui->landscape = std::make_unique<::Ui::HostPreviewWindowController>();
        m_ui->landscape->setupUi(m_window.get());
        m_ui->take(*m_ui->landscape);
    }
}

// Cuts the links back to this object before releasing anything: the window and its child views
// live on until the event loop deletes them, and a caller may still hold the socket that socket()
// hands out.
HostPreviewWindowController::~HostPreviewWindowController()
{
    m_window->detach();
    m_ui->contentView->setHandler(nullptr);
    m_ui->annotationView->setMDelegate(nullptr);
    if (m_inputTouchTextField)
        m_inputTouchTextField->setTextFieldInputDelegate(nullptr);
    if (auto decoder = m_decoder.lock())
        decoder->clearDelegateIf(this);
    if (m_loader) {
        m_loader->setPreviewDelegate(nullptr);
        m_loader->stop();
    }
    // The connection closes at the latest with the window.
    if (m_socket) {
        m_socket->setDelegate(nullptr);
        m_socket->disconnect();
        m_socket.reset();
    }
    // The listener is the socket's delegate and its callbacks run on the queue, so it has to be
    // the last of the three to go.
    m_socketQueue.reset();
    m_socketListener.reset();
    // Deleting a window inside its own event handler is not safe: let the loop do it.
    m_window.release()->deleteLater();
}

QMainWindow* HostPreviewWindowController::window() const
{
    return m_window.get();
}
QToolBar* HostPreviewWindowController::toolBar() const
{
    return m_ui->toolBar;
}
QAction* HostPreviewWindowController::btnTVBack() const
{
    return m_ui->btnTVBack;
}
QAction* HostPreviewWindowController::btnTVHome() const
{
    return m_ui->btnTVHome;
}
QAction* HostPreviewWindowController::btnTVPen() const
{
    return m_ui->btnTVPen;
}
QAction* HostPreviewWindowController::btnTVDelete() const
{
    return m_ui->btnTVDelete;
}
drawView* HostPreviewWindowController::annotationView() const
{
    return m_ui->annotationView;
}
PreviewContentView* HostPreviewWindowController::contentView() const
{
    return m_ui->contentView;
}

// ---- Loading ----------------------------------------------------------------------------------

void HostPreviewWindowController::showWindow()
{
    // Loading runs on the first call only; setting the flag first keeps a nested call from loading
    // twice.
    if (!m_loaded) {
        m_loaded = true;
        windowDidLoad();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // The keyboard belongs to the off-screen field, since typed text reaches the receiver through
    // it.
    if (m_inputTouchTextField)
        m_inputTouchTextField->setFocus();
}

void HostPreviewWindowController::windowDidLoad()
{
    // The callbacks below hold this weak pointer. A shared one would keep the controller alive
    // through its own notification token and text field, so the destructor would not run.
    std::weak_ptr<HostPreviewWindowController> weak = weak_from_this();
    PreviewContentView* content = m_ui->contentView;
    content->setHandler(this);
    // Items of one size in a bar of one height: the picture below starts at a known line.
    m_ui->toolBar->setFixedHeight(kToolbarHeight);
    // With a bar of 48 pixels the buttons come out 72 by 40, which leaves 8 pixels of height free.
    m_ui->toolBar->setStyleSheet(
        QStringLiteral("QToolBar { spacing: 0px; padding: 0px; border: 0px; }"
                       "QToolButton { width: %1px; height: %2px; padding: 0px; margin: 0px; }")
            .arg(kToolbarItemWidth)
            .arg(kToolbarHeight - 8));
    m_ui->toolBar->layout()->setContentsMargins(0, 0, 0, 0);
    m_ui->toolBar->layout()->setSpacing(0);
    initToolbarItems();
    m_ui->annotationView->setMDelegate(this);
    m_ui->annotationView->hide();
    m_onlyViewToken = NotificationCenter::defaultCenter().addObserver(
        "mirrorModeBecomeOnlyView", nullptr, [weak](const Notification&) {
            if (auto self = weak.lock())
                self->mirrorModeBecomeOnlyView();
        });

    m_inputTouchTextField = new TextFieldInput(content);
    m_inputTouchTextField->setTextFieldInputDelegate(this);
    m_inputTouchTextField->setFrame(false);
    // One pixel outside the visible area: the field takes the keyboard without being seen. Hiding
    // it would not do, because a hidden widget can't hold the focus.
    m_inputTouchTextField->setGeometry(-10, -10, 1, 1);
    // textEdited reports the user's edits but not setText, so controlTextDidChange can empty the
    // field without setting itself off again.
    QObject::connect(m_inputTouchTextField, &QLineEdit::textEdited, m_inputTouchTextField,
                     [weak](const QString& text) {
                         if (auto self = weak.lock())
                             self->controlTextDidChange(text);
                     });

    m_videoView = new PreviewVideoView(content);
    // Qt puts a newly created sibling on top, so the video is sent to the back here, and the
    // annotation view and text field are raised once all the children exist.
    m_videoView->lower();

    m_loadingTipTextField = new QLabel(content);
    QFont font = m_loadingTipTextField->font();
    font.setBold(true);
    font.setPointSize(40);
    m_loadingTipTextField->setFont(font);
    m_loadingTipTextField->setAlignment(Qt::AlignCenter);
    m_loadingTipTextField->setWordWrap(true);
    m_loadingTipTextField->setStyleSheet("color: black; background: transparent;");
    m_loadingTipTextField->setText(Localized::text("LoadPreviewV2Tips"));
    // Clicks on the tip go through to the content view beneath it.
    m_loadingTipTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_loadingTipTextField->hide();

    if (m_vertical) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const double screenHeight = screen ? screen->geometry().height() : 0;
        // Whatever the system reserves at the screen's edges in height is counted, not just a menu
        // bar: 1080 with 1040 available gives 40.
        const double menuBar =
            screen ? screen->geometry().height() - screen->availableGeometry().height() : 0;
        const auto [w, h] = VerticalHostPreviewWindowController::windowSize(screenHeight, menuBar);
        VLOG_CONSOLE("height = {}, width = {}", h, w);
        m_window->resize(w, h);
        // Changing a window flag hides a visible window in Qt, so this has to happen before
        // showWindow calls show().
        m_window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    } else {
        // 588 in all, which leaves 960 by 540 under the toolbar, the same 16:9 shape as the
        // receiver's touch space.
        m_window->resize(960, 540 + kToolbarHeight);
    }
    m_ui->annotationView->raise();
    m_inputTouchTextField->raise();

    // Asked once and kept: starting, closing and stopping all go by the stored value, so a change
    // of the global during a preview can't mix the decoder path with the JPEG path.
    m_version2 = VorlixGlobal::getIsSupportHostPreviewV2();
    if (m_version2) {
        std::shared_ptr<H264Decoder> decoder = VorlixGlobal::getH264Decoder();
        m_decoder = decoder;
        if (decoder) {
            // Set before detection starts, so that a result reported at once already has a
            // receiver.
            decoder->setDelegate(weak);
            m_loadingTipTextField->show();
            decoder->startDetectFirstFrame();
        } else {
            VLOG_ERROR("host preview has no decoder");
        }
    }

    // Windows receivers have no Back key.
    QToolBar* bar = m_ui->toolBar;
    const QList<QAction*> items = bar->actions();
    const bool windows = VorlixGlobal::getIsWindowReceiver();
    // Six items are taken to mean that Back is present at index 2. When Back is missing for
    // another kind of receiver it goes back to that place, or to the end if the bar has two items
    // or fewer.
    if (items.size() == 6 && windows) {
        bar->removeAction(items.at(2));
    } else if (items.size() != 6 && !windows) {
        bar->insertAction(items.size() > 2 ? items.at(2) : nullptr, m_ui->btnTVBack);
    }
    // Mouse and toolbar commands stay off until detectFirstFrameResult reports 0.
    m_isAllowControl = false;
    layoutContent();
}

void HostPreviewWindowController::initToolbarItems()
{
    KEYCODE_BACK = 4;
    KEYCODE_HOME = 3;
    m_ui->btnTVBack->setText(Localized::text("Back"));
    m_ui->btnTVHome->setText(Localized::text("Home"));
    std::weak_ptr<HostPreviewWindowController> weak = weak_from_this();
    // The action is also the connection's context object, so the connection ends with the action,
    // while the weak pointer covers the controller going first.
    auto bind = [weak](QAction* action, void (HostPreviewWindowController::*handler)()) {
        QObject::connect(action, &QAction::triggered, action, [weak, handler] {
            if (auto self = weak.lock())
                ((*self).*handler)();
        });
    };
    bind(m_ui->btnTVBack, &HostPreviewWindowController::sendTVBackMsg);
    bind(m_ui->btnTVHome, &HostPreviewWindowController::sendTVHomeMsg);
    bind(m_ui->btnTVPen, &HostPreviewWindowController::sendTVPenMsg);
    bind(m_ui->btnTVDelete, &HostPreviewWindowController::sendTVDeleteMsg);
}

// Runs at the end of loading and again on each resize. The null checks count because the content
// view gets its handler before the video view and the label are created.
void HostPreviewWindowController::layoutContent()
{
    PreviewContentView* content = m_ui->contentView;
    const QRect bounds(QPoint(0, 0), content->size());
    m_ui->annotationView->setGeometry(bounds);
    if (m_videoView)
        m_videoView->setGeometry(bounds);
    if (m_loadingTipTextField) {
        // Anchored to the bottom left, as laid out.
        m_loadingTipTextField->setGeometry(
            m_vertical ? BottomLeftGeometry::toTopLeft(0, 330, 405, 100, content->height())
                       : BottomLeftGeometry::toTopLeft(0, 200, 960, 100, content->height()));
    }
}

void HostPreviewWindowController::contentResized()
{
    layoutContent();
}

// ---- Starting and the connection --------------------------------------------------------------

void HostPreviewWindowController::startPreview(const std::string& address)
{
    // Must be stored first: initSocket takes no address and reads this one, both to compare it
    // with the present connection and to connect.
    m_hostIP = address;
    initSocket();
    if (m_version2) {
        sendTvMirrorCommand(1);
    } else {
        m_loader = ImageLoader::initwith(address, g_imagePort.load());
        m_loader->setPreviewDelegate(this);
        m_loader->start();
    }
    VorlixGlobal::setIsHostPreview(true);
}

bool HostPreviewWindowController::isSocketConnected(const std::string& address)
{
    // Without a socket this is empty and would match an empty address, so the return below still
    // has to test m_socket itself.
    const std::string connected = m_socket ? m_socket->connectedHost() : std::string();
    if (!m_vertical)
        VLOG_CONSOLE("ip = {},connectedIp = {}", address, connected);
    return m_socket && connected == address && m_socket->isConnected();
}

void HostPreviewWindowController::initSocket()
{
    // A live connection to the same host is kept. For another host, or after a lost connection, a
    // new queue, listener and socket replace the old ones.
    if (isSocketConnected(m_hostIP))
        return;
    if (m_socket) {
        // A caller may still hold the old socket; without its delegate it can't call the listener
        // that is about to be replaced.
        m_socket->setDelegate(nullptr);
        m_socket.reset();
    }
    // The old queue finishes its callbacks before the old listener goes.
    m_socketQueue = DispatchQueue::create("com.vorlix.quorvelmint.hostpreviewwindow");
    m_socketListener = std::make_unique<SocketListener>(m_isAnnotation, m_hostIP);
    m_socket = AsyncSocket::create(m_socketListener.get(), m_socketQueue.get());
    SocketError error;
    if (!m_socket->connect(m_hostIP, g_controlPort.load(), -1.0, &error)) {
        VLOG_CONSOLE("quen, host preview cant connect to server,{}", m_hostIP);
        // An empty pointer is how the senders in this class know that there is no connection; they
        // then return without writing.
        m_socket.reset();
        return;
    }
    m_socket->readData(-1.0, kTagTouch);
}

// 1 starts mirroring and 0 stops it. Any other value is logged as a stop but passed on as given.
void HostPreviewWindowController::sendTvMirrorCommand(int flag)
{
    if (!m_socket)
        return;
    if (flag == 1)
        VLOG_INFO("send tv mirror start host preview~~~");
    else
        VLOG_INFO("send tv mirror stop host preview~~~");
    m_socket->writeData(VorlixGlobal::tvMirrorCommand(flag), -1.0, kTagPlain);
    m_socket->readData(-1.0, kTagPlain);
}

void HostPreviewWindowController::sendMsgToHost(const std::string& text, long tag)
{
    if (!m_socket)
        return;
    m_socket->writeData(text, -1.0, tag);
    m_socket->readData(-1.0, tag);
}

void HostPreviewWindowController::sendKeyEventMsg(int64_t keyCode)
{
    if (!m_socket)
        return;
    // The key code stands on a line of its own and an empty line ends the command: for code 4 the
    // text is KEYEVENT, CR LF, 4, CR LF, CR LF.
    m_socket->writeData(fmt::format("KEYEVENT\r\n{}\r\n\r\n", keyCode), -1.0, kTagPlain);
    m_socket->readData(-1.0, kTagPlain);
}

// ---- Mouse --------------------------------------------------------------------------------------

void HostPreviewWindowController::mouseEntered()
{
    // With tracking on, Qt delivers moves while no button is pressed; with it off, only drags
    // arrive.
    m_ui->contentView->setMouseTracking(true);
}

void HostPreviewWindowController::mouseExited()
{
    m_ui->contentView->setMouseTracking(false);
}

// Compares the top-level window under the pointer with this one, so another window lying over the
// preview counts as outside too. Tracking then stays off until mouseEntered turns it on again.
bool HostPreviewWindowController::pointerCheck()
{
    QWidget* top = QApplication::topLevelAt(QCursor::pos());
    if (top != m_window.get()) {
        VLOG_CONSOLE("mouse outside");
        m_ui->contentView->setMouseTracking(false);
        return false;
    }
    return true;
}

// In a view of 640 by 360 the point (100, 50) becomes (200, 100). Nothing is clamped: a release 10
// pixels left of that view gives x = -20.
HostPreviewMapping::TouchPoint HostPreviewWindowController::touchPointOf(const QMouseEvent* event) const
{
    const QPointF p = event->position();
    return HostPreviewMapping::touchPoint(p.x(), p.y(), m_ui->contentView->width(),
                                          m_ui->contentView->height());
}

void HostPreviewWindowController::mouseDown(QMouseEvent* event)
{
    if (!m_isAllowControl)
        return;
    pointerCheck();
    // Set while annotating too, because performKeyEquivalent holds shortcuts back during either
    // kind of press.
    m_isBeingManipulated = true;
    const auto t = touchPointOf(event);
    // The action codes are 0 for press, 1 for release and 2 for move, the same as in the pen
    // methods below. While the pen is on, those methods send the strokes and touches are withheld.
    if (!*m_isAnnotation)
        sendMsgToHost(VorlixGlobal::mirrorTouchEventCommand(0, t.x, t.y), kTagTouch);
}

void HostPreviewWindowController::mouseUp(QMouseEvent* event)
{
    if (!m_isAllowControl)
        return;
    // The result is not used: a release outside the window still has to be sent, or the touch
    // begun by mouseDown would have no end.
    pointerCheck();
    m_isBeingManipulated = false;
    const auto t = touchPointOf(event);
    if (!*m_isAnnotation)
        sendMsgToHost(VorlixGlobal::mirrorTouchEventCommand(1, t.x, t.y), kTagTouch);
}

void HostPreviewWindowController::mouseMoved(QMouseEvent* event)
{
    if (!m_isAllowControl)
        return;
    // The time check comes first, so a move that passes it but lies outside the view still starts
    // a new 15 ms wait.
    if (!m_thinner.accept(PreviewScheduler::nowMilliseconds()))
        return;
    const QPointF p = event->position();
    const double w = m_ui->contentView->width();
    const double h = m_ui->contentView->height();
    // The edges count as inside, so a move exactly on the right edge is sent with x = 1280.
    if (!HostPreviewMapping::insideView(p.x(), p.y(), w, h))
        return;
    const auto t = HostPreviewMapping::touchPoint(p.x(), p.y(), w, h);
    if (!*m_isAnnotation)
        sendMsgToHost(VorlixGlobal::mirrorTouchEventCommand(2, t.x, t.y), kTagTouch);
}

void HostPreviewWindowController::rightMouseUp(QMouseEvent* event)
{
    if (!m_isAllowControl)
        return;
    pointerCheck();
    m_isBeingManipulated = false;
    const auto t = touchPointOf(event);
    // The whole long press is this single command on release; no touch-down goes out before it.
    if (!*m_isAnnotation)
        sendMsgToHost(VorlixGlobal::longPressCommand(t.x, t.y), kTagTouch);
}

bool HostPreviewWindowController::performKeyEquivalent(bool keyDown)
{
    if (!m_isBeingManipulated)
        return false;
    if (keyDown)
        QApplication::beep();
    return true;
}

// ---- Keys and text ------------------------------------------------------------------------------

void HostPreviewWindowController::normal_inputKey(int key)
{
    int16_t code = 0;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        code = 66;
        break;
    case Qt::Key_Backspace:
        code = 67;
        break;
    case Qt::Key_Delete:
        code = 112;
        break;
    default:
        // Other keys send nothing here; characters reach the receiver as text through
        // controlTextDidChange.
        return;
    }
    VorlixGlobal::enterKeyCode(code, m_socket);
}

void HostPreviewWindowController::controlTextDidChange(const QString& typed)
{
    // A line break would end the command early on the receiver's side.
    QString text = typed;
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    // The text can be a password typed into the receiver: only its length is logged.
    VLOG_CONSOLE("normal input length = {}", text.size());
    // Text made up only of line breaks is empty by now and sends nothing. The length counts UTF-16
    // units while the text goes out as UTF-8, so é counts 1 and takes 2 bytes.
    if (!text.isEmpty())
        VorlixGlobal::inputKeyBoard(1, text.size(), text.toStdString(), m_socket);
    // Emptying the field makes the next signal carry only new characters; otherwise those already
    // sent would go out again.
    m_inputTouchTextField->setText(QString());
}

// ---- Toolbar ------------------------------------------------------------------------------------

void HostPreviewWindowController::creatWarnWindow(const QString& text, const QString& buttonTitle,
                                                  const QString& identifier)
{
    m_masterControlWarnWindowController = MasterControlWarnWindowController::sharedInteractionTipWindow();
    m_masterControlWarnWindowController->showMessage(text, buttonTitle, identifier);
}

bool HostPreviewWindowController::toolbarItemAllowed(const char* forbidIdentifier)
{
    if (!VorlixGlobal::getIsSupportMasterCon())
        return true;
    // Consulted only when master control is supported. Mode 0 closes the preview and mode 2 warns,
    // so a caller must stop on false: the window may already be closed. An unknown mode refuses
    // without a message.
    switch (VorlixGlobal::getMirrorMode()) {
    case 0:
        close();
        return false;
    case 1:
    case 3:
        return true;
    case 2:
        creatWarnWindow(Localized::text("Master_Forbid"), Localized::text("ConfirmButton"), forbidIdentifier);
        return false;
    default:
        return false;
    }
}

void HostPreviewWindowController::sendTVBackMsg()
{
    // The control flag is tested first, so a click before control is granted neither warns nor
    // closes the window.
    if (!m_isAllowControl || !toolbarItemAllowed("TVBack_forbid"))
        return;
    sendKeyEventMsg(KEYCODE_BACK);
}

void HostPreviewWindowController::sendTVHomeMsg()
{
    if (!m_isAllowControl || !toolbarItemAllowed("TVHome_forbid"))
        return;
    sendKeyEventMsg(KEYCODE_HOME);
}

// The flag drops at once, whereas switching on waits for the finished write. Touches therefore
// resume without waiting for the stop command to leave.
void HostPreviewWindowController::setPenOff()
{
    VorlixGlobal::startOrStopAnnotation(0, m_socket);
    m_isAnnotation->store(false);
    m_ui->btnTVPen->setIcon(QIcon(":/images/icon_pen.png"));
    m_ui->annotationView->hide();
}

void HostPreviewWindowController::sendTVPenMsg()
{
    if (!m_isAllowControl)
        return;
    // Switching off comes before the mode check, so the pen can still be put away after the mirror
    // mode has begun to forbid it.
    if (*m_isAnnotation) {
        setPenOff();
        return;
    }
    if (!toolbarItemAllowed("TVPen_forbid"))
        return;
    m_ui->annotationView->show();
    m_ui->annotationView->raise();
    m_inputTouchTextField->raise();
    // The pen counts as on once the receiver has the start.
    VorlixGlobal::startOrStopAnnotation(1, m_socket);
    m_ui->btnTVPen->setIcon(QIcon(":/images/icon_penSelected.png"));
}

void HostPreviewWindowController::sendTVDeleteMsg()
{
    if (!m_isAllowControl || !toolbarItemAllowed("TVDelete_forbid"))
        return;
    VorlixGlobal::clearAnnotation(m_socket);
}

void HostPreviewWindowController::mirrorModeBecomeOnlyView()
{
    // The pen goes off without asking toolbarItemAllowed, and the warning follows whether or not
    // it was on.
    if (*m_isAnnotation)
        setPenOff();
    creatWarnWindow(Localized::text("Master_Forbid"), Localized::text("ConfirmButton"), "TVPen_forbid");
}

void HostPreviewWindowController::mouseDidTouchDown(QMouseEvent*, double x, double y, int32_t color,
                                                    int32_t size)
{
    // Colour and size go out ahead of the press, so they are with the receiver before the stroke's
    // first point. The coordinates are passed on as the annotation view gives them, with no
    // mapping here.
    VorlixGlobal::setAnnotationColor(color, size, m_socket);
    VorlixGlobal::sendMsgAction(0, static_cast<float>(x), static_cast<float>(y), m_socket);
}

void HostPreviewWindowController::mouseDidMoved(QMouseEvent*, double x, double y)
{
    VorlixGlobal::sendMsgAction(2, static_cast<float>(x), static_cast<float>(y), m_socket);
}

void HostPreviewWindowController::mouseDidTouchUp(QMouseEvent*, double x, double y)
{
    VorlixGlobal::sendMsgAction(1, static_cast<float>(x), static_cast<float>(y), m_socket);
}

// ---- Pictures -----------------------------------------------------------------------------------

void HostPreviewWindowController::detectFirstFrameResult(int64_t status)
{
    const bool safeMode = VorlixGlobal::getIsSafeMode();
    if (m_vertical)
        VLOG_INFO("vertical detectFirstFrameResult status : {},safe mode = {}", status, safeMode ? 1 : 0);
    else
        VLOG_INFO("detectFirstFrameResult status : {},safe mode = {}", status, safeMode ? 1 : 0);
    // A late result must not grant control or send a new mirror start after the close has sent the
    // stop.
    if (m_closed)
        return;
    switch (status) {
    case 0:
        m_isAllowControl = true;
        break;
    case 1:
    case 2:
        // Statuses 1 and 2 ask the receiver to start mirroring once more, except in safe mode;
        // control stays as it was.
        if (!safeMode)
            sendTvMirrorCommand(1);
        break;
    case -1:
        close();
        break;
    default:
        break;
    }
}

void HostPreviewWindowController::h264Decoder(const std::shared_ptr<const VideoDecoder::Picture>& picture)
{
    // A picture that arrives after the close is dropped.
    if (!picture || m_closed || !m_videoView)
        return;
    // isHidden looks at the label's own state, so the tip is put away even while the window is not
    // on screen; isVisible would be false then and leave it set.
    if (m_loadingTipTextField && !m_loadingTipTextField->isHidden())
        m_loadingTipTextField->hide();
    m_videoView->enqueue(picture);
}

void HostPreviewWindowController::onImageCaptured(const std::vector<uint8_t>& jpeg)
{
    if (m_closed || !m_videoView)
        return;
    QImage image;
    // Bytes that can't be decoded as a JPEG are dropped, and the view keeps its last picture.
    if (!image.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG"))
        return;
    m_videoView->setImage(image);
}

void HostPreviewWindowController::exitPreview()
{
    // The built-in receiver's thread: only schedule.
    std::weak_ptr<HostPreviewWindowController> weak = weak_from_this();
    // The window may close between this call and the block's turn on the main thread, so m_closed
    // is tested inside the block, where it can no longer change unnoticed.
    DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self || self->m_closed)
            return;
        self->close();
        self->creatWarnWindow(Localized::text("IfpExitAbnormalTips"), Localized::text("ConfirmButton"),
                              "IfpForbid_forbid");
    });
}

// ---- Closing ------------------------------------------------------------------------------------

void HostPreviewWindowController::close()
{
    // A window that was never loaded has nothing to stop, and a closed one has already run its
    // sequence, so hiding is enough. Otherwise the window's own close() sends the close event that
    // leads to windowWillClose.
    if (!m_loaded || m_closed) {
        m_window->hide();
        return;
    }
    m_window->close();
}

void HostPreviewWindowController::windowWillClose()
{
    if (m_closed)
        return;
    // Set before closeAll, so that whatever comes back in during the teardown finds the window
    // closed and the sequence can't run twice.
    m_closed = true;
    closeAll();
    // Captures nothing, because the controller may be gone when the 0.1 s are over.
    PreviewScheduler::detached(0.1, [] { NotificationCenter::defaultCenter().post("ifpWindowWillClose"); });
    // Flush what is queued (the stop, the pen's end), then close: a pending read must not hold it open.
    if (m_socket)
        m_socket->disconnectAfterWriting();
}

void HostPreviewWindowController::closeAll()
{
    if (m_version2) {
        if (auto decoder = m_decoder.lock())
            decoder->stopDetectFirstFrame();
        if (m_socket)
            sendTvMirrorCommand(0);
    }
    stopPreview();
    // The socket is still open at this point, so the pen's end can be queued; windowWillClose
    // starts the disconnect only after closeAll returns.
    if (*m_isAnnotation) {
        VorlixGlobal::startOrStopAnnotation(0, m_socket);
        m_isAnnotation->store(false);
    }
}

void HostPreviewWindowController::stopPreview()
{
    if (m_version2) {
        if (m_videoView)
            m_videoView->hide();
        std::shared_ptr<H264Decoder> decoder = m_decoder.lock();
        if (decoder) {
            // Under the decoder's lock: no picture reaches this window after this.
            decoder->clearDelegateIf(this);
            std::weak_ptr<H264Decoder> weakDecoder = decoder;
            // The wait of 0.3 s holds the decoder weakly: it doesn't prolong the decoder's life,
            // and nothing happens if its owners have released it by then.
            PreviewScheduler::detached(0.3, [weakDecoder] {
                if (auto d = weakDecoder.lock())
                    d->destroy();
            });
        }
    } else if (m_loader) {
        // The delegate goes first, so a picture arriving during the stop isn't handed to a closing
        // window. The destructor repeats both steps for a controller that was never closed.
        m_loader->setPreviewDelegate(nullptr);
        m_loader->stop();
    }
}
