/*
 * Exercises the toolbox's process-wide objects inside a running Qt main loop: the status item's
 * image, a cover that swallows mouse clicks, the permission window and the location notification.
 * The tests change state through static setters or button clicks, then read it back through the
 * widgets or a notification observer. Effects that may arrive later are awaited with
 * runMainLoopUntil(); runMainLoopFor() gives a fixed time where a surplus event has to have its
 * chance to show up.
 */
#include "Controls/IgnoreMouseView.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StatusItem.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/GetPermissionWindowController.h"
#include "Toolbox/PermissionUtils.h"
#include "Toolbox/VXLocationServer.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::runMainLoopFor;
using testsupport::runMainLoopUntil;

// Images are compared by cacheKey(), which identifies shared image data rather than pixels, so
// statusItemImage() has to hand out the same cached image on each call. The casting flag is
// expected to read back at once, while the image may follow later from the main loop.
TEST(StatusItem, CastingSwitchesTheImage)
{
    QMenu menu;
    VorlixGlobal::initStatusItem(&menu);
    StatusItem* item = VorlixGlobal::getStatusItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->menu(), &menu);
    const qint64 normal = VorlixGlobal::statusItemImage(false).cacheKey();
    const qint64 active = VorlixGlobal::statusItemImage(true).cacheKey();
    EXPECT_NE(normal, active);
    EXPECT_EQ(item->image().cacheKey(), normal);
    VorlixGlobal::setIsCasting(true);
    EXPECT_TRUE(VorlixGlobal::getIsCasting());
    ASSERT_TRUE(runMainLoopUntil([&] { return item->image().cacheKey() == active; }, 2000ms));
    VorlixGlobal::setIsCasting(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return item->image().cacheKey() == normal; }, 2000ms));
}

TEST(MouseCover, SwallowsClicksWhileLaid)
{
    QMainWindow window;
    auto* content = new QWidget;
    auto* button = new QPushButton("Share", content);
    button->setGeometry(10, 10, 100, 30);
    window.setCentralWidget(content);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    VorlixGlobal::setOnlyWindow(&window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // The click goes to the native window, not to the button, so Qt does its own hit testing and a
    // cover lying on top can take it. Sent straight to the button, it would bypass the cover.
    auto clickButton = [&] {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&window, QPoint(20, 10)));
        runMainLoopFor(50ms);
    };

    clickButton();
    EXPECT_EQ(clicks, 1);
    VorlixGlobal::setIgnoreWindowMouseEvent(true);
    VorlixGlobal::setIgnoreWindowMouseEvent(true); // once only
    QWidget* cover = VorlixGlobal::getIgnoreMouseView();
    ASSERT_TRUE(cover);
    // Two stacked covers would need two removals, yet the single call with false below has to give
    // the clicks back.
    EXPECT_EQ(content->findChildren<IgnoreMouseView*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    clickButton();
    EXPECT_EQ(clicks, 1);
    VorlixGlobal::setIgnoreWindowMouseEvent(false);
    clickButton();
    EXPECT_EQ(clicks, 2);
    VorlixGlobal::setIgnoreWindowMouseEvent(false); // not laid: nothing changes

    // A new content view gets the cover with its first size.
    const QSize firstSize = cover->size();
    VorlixGlobal::setIgnoreWindowMouseEvent(true);
    auto* next = new QWidget;
    // QMainWindow deletes the replaced widget later, from the event loop, and no loop runs before
    // the next call. The old cover may therefore still exist then, so laying must go by the
    // current content and not by whether a cover is there.
    window.setCentralWidget(next); // the old content (and the cover in it) goes
    window.resize(500, 400);
    VorlixGlobal::setIgnoreWindowMouseEvent(true);
    ASSERT_TRUE(VorlixGlobal::getIgnoreMouseView());
    EXPECT_EQ(VorlixGlobal::getIgnoreMouseView()->parentWidget(), next);
    EXPECT_EQ(VorlixGlobal::getIgnoreMouseView()->size(), firstSize);
}

namespace {
// QDesktopServices calls the handler by its slot name, hence Q_OBJECT, the moc include at the end
// and the fixed name and QUrl parameter of open().
class UrlCatcher : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl& url) { opened << url.toString(); }

public:
    QStringList opened;
};
} // namespace

TEST(PermissionWindow, OpenButtonIdentifierPicksThePane)
{
    UrlCatcher catcher;
    // The handler holds on to catcher, a local, so it is unset before the test ends.
    QDesktopServices::setUrlHandler("vorlixtest", &catcher, "open");
    UserDefaults::standard().setString(PermissionUtils::kAccessibilityUrlKey, "vorlixtest:accessibility");
    UserDefaults::standard().setString(PermissionUtils::kScreenCaptureUrlKey, "vorlixtest:screen");
    UserDefaults::standard().setString(PermissionUtils::kVirtualKeyboardUrlKey, "vorlixtest:keyboard");

    auto* window = GetPermissionWindowController::sharedGetPermissionWindow();
    EXPECT_EQ(window, GetPermissionWindowController::sharedGetPermissionWindow());
    // With QLabel's default format the <b> set below would be rendered as markup instead of shown
    // as typed.
    EXPECT_EQ(window->getPermission_title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->getPermission_text()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->getPermission_openButton()->text(), "Open Settings");

    // A null URL means that nothing may be opened; the window is still expected to close.
    const std::pair<const char*, const char*> cases[] = {
        {"getPermission_remoteControl", "vorlixtest:accessibility"},
        {"getPermission_captureScreen", "vorlixtest:screen"},
        {"somethingElse", nullptr}};
    for (const auto& [identifier, url] : cases) {
        catcher.opened.clear();
        window->getPermission_title()->setText("<b>title</b>");
        window->setOpenButtonIdentifier(identifier);
        window->showFloating();
        EXPECT_TRUE(window->isVisible());
        window->getPermission_openButton()->click();
        EXPECT_FALSE(window->isVisible()) << identifier;
        EXPECT_EQ(catcher.opened, url ? QStringList{url} : QStringList{}) << identifier;
    }
    window->showFloating();
    window->getPermission_closeButton()->click();
    EXPECT_FALSE(window->isVisible());

    catcher.opened.clear();
    PermissionUtils::openKeyBoardSetting();
    EXPECT_EQ(catcher.opened, QStringList{"vorlixtest:keyboard"});
    UserDefaults::standard().remove(PermissionUtils::kVirtualKeyboardUrlKey);
    EXPECT_FALSE(
        PermissionUtils::openSettingsUrl(PermissionUtils::kVirtualKeyboardUrlKey)); // empty: only logged
    QDesktopServices::unsetUrlHandler("vorlixtest");
}

TEST(LocationServer, AuthorisedOnceWithOneNotification)
{
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver("locationAuthorizeChanged", nullptr,
                                                                 [&](const Notification&) { ++posts; });
    // Expects that nothing earlier in the process has called getInstance(), since the status is -1
    // until then.
    EXPECT_EQ(VXLocationServer::getLocationServerStatus(), -1);
    VXLocationServer::getInstance();
    VXLocationServer::getInstance();
    EXPECT_EQ(VXLocationServer::getLocationServerStatus(), 1);
    // Time for a queued post to arrive, and for a second one to betray itself.
    runMainLoopFor(200ms);
    EXPECT_EQ(posts, 1);
}

#include "ToolboxWindowsTest.moc"
