#pragma once

#include "HostPreview/HostPreviewMapping.h"
#include "HostPreview/MouseDelegate.h"
#include "HostPreview/NSPreviewImageDelegate.h"
#include "HostPreview/PreviewContentView.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderDelegate.h"
#include "HostPreview/TextFieldInput.h"
#include "Platform/AsyncSocket.h"
#include "Platform/NotificationCenter.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DispatchQueue;
class H264Decoder;
class ImageLoader;
class MasterControlWarnWindowController;
class PreviewVideoView;
class QAction;
class QLabel;
class QMainWindow;
class QToolBar;
class drawView;
class HostPreviewWindow;

// The host preview: shows the receiver's own screen and lets the user operate the receiver from
// it (touches, a long press, keys, typed text, Back and Home, the annotation pen). The picture
// comes from the built-in receiver's decoder, or for older receivers from JPEG pictures over UDP.
// Every command goes on the window's own connection to the receiver's port 8121.
// Made, shown and closed on the main thread; held by a shared pointer (the decoder keeps a
// weak one as its delegate).
class HostPreviewWindowController : public H264DecoderDelegate,
                                    public MouseDelegate,
                                    public TextFieldInputOperator,
                                    public NSPreviewImageDelegate,
                                    public PreviewContentView::Handler,
                                    public std::enable_shared_from_this<HostPreviewWindowController>
{
public:
    static constexpr int64_t kControlPort = 8121;

    // "HostPreviewWindowController" (landscape) or "VerticalHostPreviewWindowController" (portrait).
    static std::shared_ptr<HostPreviewWindowController> initWithWindowNibName(const QString& name);
    ~HostPreviewWindowController() override;

    // Tests point the commands at a loopback port of their own, and the JPEG requests too.
    static void setControlPortForTesting(uint16_t port);
    static void setImagePortForTesting(uint16_t port);

    // Loads the window on first use and shows it.
    void showWindow();
    void startPreview(const std::string& address);
    bool isSocketConnected(const std::string& address);
    void initSocket();
    void sendTvMirrorCommand(int flag);
    void close();

    QMainWindow* window() const;
    bool isVertical() const { return m_vertical; }
    bool isClosed() const { return m_closed; }

    // Toolbar items and the receiver's view-only mode.
    void sendTVBackMsg();
    void sendTVHomeMsg();
    void sendTVPenMsg();
    void sendTVDeleteMsg();
    void mirrorModeBecomeOnlyView();
    void closeWindowAction() { close(); }

    // H264DecoderDelegate
    void h264Decoder(const std::shared_ptr<const VideoDecoder::Picture>& picture) override;
    void exitPreview() override;
    void detectFirstFrameResult(int64_t status) override;
    // NSPreviewImageDelegate
    void onImageCaptured(const std::vector<uint8_t>& jpeg) override;
    // MouseDelegate
    void mouseDidTouchDown(QMouseEvent* event, double x, double y, int32_t color, int32_t size) override;
    void mouseDidMoved(QMouseEvent* event, double x, double y) override;
    void mouseDidTouchUp(QMouseEvent* event, double x, double y) override;
    // TextFieldInputOperator
    void normal_inputKey(int key) override;
    void controlTextDidChange(const QString& text);
    // PreviewContentView::Handler
    void mouseEntered() override;
    void mouseExited() override;
    void mouseMoved(QMouseEvent* event) override;
    void mouseDragged(QMouseEvent* event) override { mouseMoved(event); }
    void mouseDown(QMouseEvent* event) override;
    void mouseUp(QMouseEvent* event) override;
    void rightMouseUp(QMouseEvent* event) override;
    void contentResized() override;
    // Whether a key equivalent is swallowed (a key-down beeps then).
    bool performKeyEquivalent(bool keyDown);
    // The close sequence; runs once, from the window's close event.
    void windowWillClose();

    // State, for the session screen and tests.
    bool isAllowControl() const { return m_isAllowControl; }
    bool isAnnotation() const { return m_isAnnotation->load(); }
    bool isBeingManipulated() const { return m_isBeingManipulated; }
    const std::string& hostIP() const { return m_hostIP; }
    std::shared_ptr<AsyncSocket> socket() const { return m_socket; }
    QToolBar* toolBar() const;
    QAction* btnTVBack() const;
    QAction* btnTVHome() const;
    QAction* btnTVPen() const;
    QAction* btnTVDelete() const;
    drawView* annotationView() const;
    PreviewContentView* contentView() const;
    PreviewVideoView* videoView() const { return m_videoView; }
    QLabel* loadingTipTextField() const { return m_loadingTipTextField; }
    TextFieldInput* inputTouchTextField() const { return m_inputTouchTextField; }
    ImageLoader* loader() const { return m_loader.get(); }
    HostPreviewMapping::MoveThinner& moveThinner() { return m_thinner; }

protected:
    explicit HostPreviewWindowController(bool vertical);

private:
    // The event's point in the receiver's touch space.
    HostPreviewMapping::TouchPoint touchPointOf(const QMouseEvent* event) const;
    struct Ui;
    void windowDidLoad();
    void initToolbarItems();
    void layoutContent();
    void sendMsgToHost(const std::string& text, long tag);
    void sendKeyEventMsg(int64_t keyCode);
    void creatWarnWindow(const QString& text, const QString& buttonTitle, const QString& identifier);
    // The receiver's mirror mode decides a toolbar item; true to go on.
    bool toolbarItemAllowed(const char* forbidIdentifier);
    bool pointerCheck();
    void closeAll();
    void stopPreview();
    void setPenOff();

    const bool m_vertical;
    std::unique_ptr<Ui> m_ui;
    std::unique_ptr<HostPreviewWindow> m_window;
    bool m_loaded = false;
    bool m_closed = false;
    bool m_version2 = false;

    MasterControlWarnWindowController* m_masterControlWarnWindowController = nullptr;
    bool m_isBeingManipulated = false;
    // Shared with the connection's listener, which sets it on the connection's queue.
    std::shared_ptr<std::atomic<bool>> m_isAnnotation = std::make_shared<std::atomic<bool>>(false);
    bool m_isAllowControl = false;
    class SocketListener;
    std::unique_ptr<SocketListener> m_socketListener;
    std::shared_ptr<DispatchQueue> m_socketQueue;
    std::shared_ptr<AsyncSocket> m_socket;
    HostPreviewMapping::MoveThinner m_thinner;
    std::string m_hostIP;
    std::shared_ptr<ImageLoader> m_loader;
    int64_t KEYCODE_HOME = 3;
    int64_t KEYCODE_BACK = 4;
    TextFieldInput* m_inputTouchTextField = nullptr;
    PreviewVideoView* m_videoView = nullptr;
    QLabel* m_loadingTipTextField = nullptr;
    std::weak_ptr<H264Decoder> m_decoder;
    NotificationCenter::Token m_onlyViewToken;
};
