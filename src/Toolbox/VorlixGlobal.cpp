/*
 * Backs the static VorlixGlobal methods with process-wide state, and adds helpers for commands,
 * text and files. Pointers and strings sit behind gObjectsMutex, numbers and flags in separate
 * atomics, and the status item and mouse cover stay on the main thread without a lock. Three
 * shared connections live in slots under gSocketMutex: a creator retires the old one, starts the
 * new one, issues its first read and then fills the slot. Command methods write through a copy of
 * a slot or a socket handed in. History calls pass the current path to HistoryStore, directly or
 * through the history queue.
 */
#include "Toolbox/VorlixGlobal.h"

#include "Controls/IgnoreMouseView.h"
#include "Platform/Digest.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/StatusItem.h"
#include "Platform/SystemIdentity.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "Platform/WifiState.h"
#include "Toolbox/FileShareTypes.h"
#include "Toolbox/HistoryStore.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// ---- stored values ----------------------------------------------------------------------
std::mutex gObjectsMutex;
// QPointer turns null when its widget is destroyed, so a getter returns null rather than a
// dangling pointer. This group, down to the two queues, is read and written under gObjectsMutex.
QPointer<QWidget> gOnlyWindow;
QPointer<QWidget> gSearchView;
std::shared_ptr<Device> gTempChoseDevice;
std::shared_ptr<Device> gChoseDevice;
std::string gConnectPin;
std::string gLanguage;
std::string gMacCpuChipBrand;
std::string gSharedFilePath;
std::shared_ptr<H264Decoder> gH264Decoder;
std::shared_ptr<DispatchQueue> gPingQueue;
std::shared_ptr<DispatchQueue> gHistoryQueue;

// These values are independent atomics. Reading two of them gives no consistent pair, and code
// that needs one must bring its own lock.
std::atomic<int64_t> gCastMode{0};
std::atomic<int64_t> gMultiScreen{0};
std::atomic<int64_t> gMirrorMode{0};
std::atomic<int64_t> gCastState{0};
std::atomic<int64_t> gServerRotation{0};
std::atomic<int64_t> gMorvaAtvVersion{0};
std::atomic<int64_t> gCastSourceType{0};
std::atomic<uint32_t> gDefaultAudioId{0};
std::atomic<uint32_t> gVirtualDisplayID{0};

std::atomic<bool> gIsConnecting{false};
std::atomic<bool> gIsConnectByIp{false};
std::atomic<bool> gIsConnectByPin{false};
std::atomic<bool> gIsFirstSearchDevice{false};
std::atomic<bool> gIsWindowReceiver{false};
std::atomic<bool> gIsTvVersion{false};
std::atomic<bool> gIsSupportHostPreviewV2{false};
std::atomic<bool> gIsSupportMasterCon{false};
std::atomic<bool> gIsCasting{false};
std::atomic<bool> gIsPauseCast{false};
std::atomic<bool> gIsRecasting{false};
std::atomic<bool> gIsWaitingRoomState{false};
std::atomic<bool> gIsSafeMode{false};
std::atomic<bool> gIsHostPreview{false};
std::atomic<bool> gIsAnnotation{false};

// Main thread only.
std::unique_ptr<StatusItem> gStatusItem;
// Both icons stay empty until initStatusItem loads them.
QIcon gNormalImage;
QIcon gActiveImage;
QPointer<QWidget> gIgnoreMouseView;
// Tells the very first call from a later one where the cover was deleted with its parent. Without
// it the frame would be captured again when the cover is remade.
bool gIgnoreMouseViewMade = false;
QRect gIgnoreMouseViewFrame;

// ---- connections ------------------------------------------------------------------------
// A queue-based connection and its own delegate queue; the queue outlives the connection, so
// whoever still holds the connection can never make it post to a freed queue.
struct QueuedSocket
{
    // Members are destroyed in reverse order of declaration, so swapping these two lines would
    // free the queue while the connection still refers to it.
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<AsyncSocket> socket; // destroyed before the queue
};
using Slot = std::shared_ptr<AsyncSocket>;
// Guards the three slots themselves, not the work done on a connection. Reads, writes and closing
// happen on a shared_ptr copy after the lock is released.
std::mutex gSocketMutex;
Slot gControl;
Slot gMasterControl;
Slot gDirectCast;

// Empties the slot under the lock and hands its content to the caller. Two threads replacing the
// same connection therefore cannot both receive and retire it, and retire runs without the lock
// held.
Slot takeSlot(Slot& slot)
{
    std::lock_guard lock(gSocketMutex);
    Slot old = std::move(slot);
    slot.reset();
    return old;
}

// The old connection hears nothing more and closes; it is released later on the main queue,
// since this may run inside one of the old connection's own callbacks.
// Keeps a retired connection until it has closed (at most about 5 s), then lets it go.
void holdUntilClosed(Slot socket, int rounds)
{
    // Checks once per 100 ms and passes ownership on to the next round. Rounds count from 0 and
    // the last check has rounds equal to 50, so a connection that stays open is cut after 51
    // waits, about 5.1 s.
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(100),
                                     [socket = std::move(socket), rounds]() mutable {
                                         if (!socket->isDisconnected() && rounds < 50) {
                                             holdUntilClosed(std::move(socket), rounds + 1);
                                             return;
                                         }
                                         // Reached when the connection has closed or the rounds
                                         // have run out. In the second case this forces the close
                                         // before the last reference held here goes.
                                         socket->disconnect();
                                         socket.reset();
                                     });
}

// Shuts down a connection that has left its slot or failed to start. An empty pointer is normal,
// since a slot is empty at its first use.
void retire(Slot old)
{
    if (!old)
        return;
    // The delegate goes first, so that the closing below is not reported to an object that already
    // deals with the replacement.
    old->setDelegate(nullptr);
    // What was written before the replacement still goes out (an "auth" queued while the
    // connection was still being made), then the connection closes.
    old->disconnectAfterWriting();
    holdUntilClosed(std::move(old), 0);
}

// Returns a copy taken under the lock. The caller's copy keeps the connection alive even if
// another thread replaces it in the slot meanwhile, and the caller then simply writes to the
// retired one.
std::shared_ptr<AsyncSocket> socketOf(Slot& slot)
{
    std::lock_guard lock(gSocketMutex);
    return slot;
}

// Sends one command and at once asks for the reply, with the same timeout for both. Without a
// connection the command is dropped silently, which lets the command methods pass a slot's content
// unchecked.
void writeThenRead(const std::shared_ptr<AsyncSocket>& socket, const std::string& text, double timeout,
                   long writeTag, long readTag)
{
    if (!socket)
        return;
    socket->writeData(text, timeout, writeTag);
    socket->readData(timeout, readTag);
}

// Replaces the connection in a slot by one that calls its delegate on a queue of its own. The old
// connection is retired before the new one is tried, so after a failure the slot is empty and the
// result is null, not the earlier connection.
std::shared_ptr<AsyncSocket> makeQueueSocket(Slot& slot, const char* label, const std::string& host,
                                             int64_t port, AsyncSocketDelegate* delegate, long firstReadTag,
                                             const char* failureLog)
{
    retire(takeSlot(slot));

    auto holder = std::make_shared<QueuedSocket>();
    holder->queue = DispatchQueue::create(label);
    holder->socket = AsyncSocket::create(delegate, holder->queue.get());
    // An aliasing shared_ptr: it points at the socket but owns the whole holder. Each copy handed
    // out therefore keeps the queue alive too, which a plain copy of holder->socket would not do.
    Slot fresh(holder, holder->socket.get());
    SocketError error;
    // The range check comes before the cast because a uint16_t would wrap: 70000 would become port
    // 4464. Short-circuiting means connect is not called for a port out of range.
    const bool started =
        port > 0 && port <= 65535 && fresh->connect(host, static_cast<uint16_t>(port), -1.0, &error);
    if (!started) {
        VLOG_ERROR("{}{}", failureLog, host);
        retire(std::move(fresh));
        return nullptr;
    }
    // The first read is requested before the slot is filled, so it comes ahead of reads by callers
    // who find the connection through the slot.
    fresh->readData(-1.0, firstReadTag);
    std::lock_guard lock(gSocketMutex);
    slot = fresh;
    return fresh;
}

// ---- JSON writer ------------------------------------------------------------------------
// The pretty-printed form the receivers know: two-space indent, "key" : value, "/" escaped.
bool writeJsonString(const QString& text, std::string& out)
{
    // The text is handled as UTF-8 bytes. The characters to escape are all ASCII, and bytes of
    // longer sequences are 0x80 or above, so those pass through unchanged and need no decoding.
    const QByteArray utf8 = text.toUtf8();
    out.push_back('"');
    for (const char ch : utf8) {
        // Where char is signed, UTF-8 bytes above 0x7F are negative and would pass the test for
        // control characters below. The unsigned copy prevents that.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20)
                out += fmt::format("\\u{:04x}", c);
            else
                out.push_back(ch);
        }
    }
    out.push_back('"');
    // There is no failure case; the result lets writeJsonValue return this call directly like
    // those for lists and maps.
    return true;
}

// Declared ahead because lists and maps call it for their elements while it calls them for nested
// containers.
bool writeJsonValue(const QVariant& value, int depth, std::string& out, std::string& error);

void indent(int depth, std::string& out)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

// The depth is that of the list itself: elements are indented one level deeper and the closing
// bracket returns to the list's own level. When an element cannot be written the method stops with
// false and leaves unfinished text in out, which the caller must discard.
bool writeJsonList(const QVariantList& list, int depth, std::string& out, std::string& error)
{
    out += "[\n";
    // An empty list still gets a blank line between its brackets, the same form that writeJsonMap
    // uses for an empty map.
    if (list.isEmpty())
        out += "\n";
    for (qsizetype i = 0; i < list.size(); ++i) {
        indent(depth + 1, out);
        if (!writeJsonValue(list[i], depth + 1, out, error))
            return false;
        out += (i + 1 < list.size()) ? ",\n" : "\n";
    }
    indent(depth, out);
    out += "]";
    return true;
}

// QVariantMap is sorted by key, so the members come out in key order, whatever the order of
// insertion. At depth 0 a map with a set to 1 gives an opening brace, a line with two spaces and
// "a" : 1, then the closing brace. As with lists, false means that out holds unfinished text.
bool writeJsonMap(const QVariantMap& map, int depth, std::string& out, std::string& error)
{
    out += "{\n";
    if (map.isEmpty())
        out += "\n";
    qsizetype i = 0;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it, ++i) {
        indent(depth + 1, out);
        writeJsonString(it.key(), out);
        out += " : ";
        if (!writeJsonValue(it.value(), depth + 1, out, error))
            return false;
        out += (i + 1 < map.size()) ? ",\n" : "\n";
    }
    indent(depth, out);
    out += "}";
    return true;
}

// Picks the output form by the stored type, not by what the value could be converted to, so a
// string holding digits keeps its quotes. A false result passes up through the enclosing lists and
// maps and ends the whole write, with the reason in error.
bool writeJsonValue(const QVariant& value, int depth, std::string& out, std::string& error)
{
    if (!value.isValid() || value.isNull()) {
        // A null that still has string or byte-array type is written as an empty string, so a
        // receiver sees text there. An invalid variant or another kind of null becomes the JSON
        // word null.
        if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
            out += "\"\"";
            return true;
        }
        out += "null";
        return true;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        out += std::to_string(value.toLongLong());
        return true;
    case QMetaType::UInt:
    // Unsigned types have their own branch because values above 9223372036854775807 would turn
    // negative through toLongLong.
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        out += std::to_string(value.toULongLong());
        return true;
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON has no form for NaN or infinity, so such a number fails the whole write instead of
        // producing text a parser would reject.
        if (!std::isfinite(d)) {
            error = "Invalid number value (NaN or infinity) in JSON write";
            return false;
        }
        // fmt writes the shortest digits that read back as the same double, so 0.1 stays 0.1
        // without a tail of rounding digits.
        out += fmt::format("{}", d);
        return true;
    }
    case QMetaType::QString:
        return writeJsonString(value.toString(), out);
    case QMetaType::QStringList:
        return writeJsonList(QVariantList(value.toStringList().begin(), value.toStringList().end()), depth,
                             out, error);
    case QMetaType::QVariantList:
        return writeJsonList(value.toList(), depth, out, error);
    case QMetaType::QVariantMap:
        return writeJsonMap(value.toMap(), depth, out, error);
    // A type without a case above ends the write, and its name goes into the message that
    // jsonStringWithDict logs. A new value type in a dictionary needs its own case here.
    default:
        error =
            fmt::format("Invalid type in JSON write ({})", value.typeName() ? value.typeName() : "unknown");
        return false;
    }
}

// ---- history store ----------------------------------------------------------------------
std::mutex gStorePathMutex;
// Empty until setHistoryStorePath is called. It has its own mutex, so reading the path does not
// wait for users of gObjectsMutex.
std::string gStorePath;

} // namespace

// ---- Objects ------------------------------------------------------------------------------

void VorlixGlobal::setOnlyWindow(QWidget* window)
{
    // Null is ignored, so a stored window cannot be cleared through this method. The value becomes
    // null when the window itself is destroyed.
    if (!window)
        return;
    std::lock_guard lock(gObjectsMutex);
    gOnlyWindow = window;
}

QWidget* VorlixGlobal::getOnlyWindow()
{
    // The lock covers reading the pointer, not the life of the widget. Use the result on the main
    // thread, where widgets are destroyed, and check it for null.
    std::lock_guard lock(gObjectsMutex);
    return gOnlyWindow.data();
}

void VorlixGlobal::setSearchView(QWidget* view)
{
    // Unlike setOnlyWindow, null is accepted here and clears the stored view.
    std::lock_guard lock(gObjectsMutex);
    gSearchView = view;
}

QWidget* VorlixGlobal::getSearchView()
{
    std::lock_guard lock(gObjectsMutex);
    return gSearchView.data();
}

// Generates a setter and getter pair for a value guarded by gObjectsMutex. The getter returns by
// value, so the copy is finished before the lock is released and a caller holds no reference into
// shared state.
#define VX_LOCKED_VALUE(Name, Type, var)                                                                     \
    void VorlixGlobal::set##Name(const Type& value)                                                          \
    {                                                                                                        \
        std::lock_guard lock(gObjectsMutex);                                                                 \
        (var) = value;                                                                                       \
    }                                                                                                        \
    Type VorlixGlobal::get##Name()                                                                           \
    {                                                                                                        \
        std::lock_guard lock(gObjectsMutex);                                                                 \
        return var;                                                                                          \
    }

void VorlixGlobal::setTempChoseDevice(std::shared_ptr<Device> device)
{
    std::lock_guard lock(gObjectsMutex);
    gTempChoseDevice = std::move(device);
}

std::shared_ptr<Device> VorlixGlobal::getTempChoseDevice()
{
    std::lock_guard lock(gObjectsMutex);
    return gTempChoseDevice;
}

void VorlixGlobal::setChoseDevice(std::shared_ptr<Device> device)
{
    std::lock_guard lock(gObjectsMutex);
    gChoseDevice = std::move(device);
}

std::shared_ptr<Device> VorlixGlobal::getChoseDevice()
{
    std::lock_guard lock(gObjectsMutex);
    return gChoseDevice;
}

void VorlixGlobal::setChoseDeviceName(const std::string& name)
{
    // getChoseDevice releases the lock before the name is set, so the device is changed outside
    // gObjectsMutex. The object is shared, and other holders of the same device see the new name.
    // With no chosen device nothing happens.
    if (auto device = getChoseDevice())
        device->setMDevicename(name);
}

VX_LOCKED_VALUE(ConnectPin, std::string, gConnectPin)
VX_LOCKED_VALUE(Language, std::string, gLanguage)
VX_LOCKED_VALUE(MacCpuChipBrand, std::string, gMacCpuChipBrand)
VX_LOCKED_VALUE(SharedFilePath, std::string, gSharedFilePath)

void VorlixGlobal::setH264Decoder(std::shared_ptr<H264Decoder> decoder)
{
    std::lock_guard lock(gObjectsMutex);
    gH264Decoder = std::move(decoder);
}

std::shared_ptr<H264Decoder> VorlixGlobal::getH264Decoder()
{
    std::lock_guard lock(gObjectsMutex);
    return gH264Decoder;
}

// ---- Integers and flags -------------------------------------------------------------------

#define VX_ATOMIC_VALUE(Name, Type, var)                                                                     \
    void VorlixGlobal::set##Name(Type value)                                                                 \
    {                                                                                                        \
        (var).store(value);                                                                                  \
    }                                                                                                        \
    Type VorlixGlobal::get##Name()                                                                           \
    {                                                                                                        \
        return (var).load();                                                                                 \
    }

// Each generated pair is one plain store and one plain load. A get followed by a set is not one
// atomic step, so another thread's change in between can be overwritten.
VX_ATOMIC_VALUE(CastMode, int64_t, gCastMode)
VX_ATOMIC_VALUE(MultiScreen, int64_t, gMultiScreen)
VX_ATOMIC_VALUE(MirrorMode, int64_t, gMirrorMode)
VX_ATOMIC_VALUE(CastState, int64_t, gCastState)
VX_ATOMIC_VALUE(ServerRotation, int64_t, gServerRotation)
VX_ATOMIC_VALUE(MorvaAtvVersion, int64_t, gMorvaAtvVersion)
VX_ATOMIC_VALUE(CastSourceType, int64_t, gCastSourceType)
VX_ATOMIC_VALUE(DefaultAudioId, uint32_t, gDefaultAudioId)

void VorlixGlobal::setVirtualDisplayID(uint32_t id)
{
    gVirtualDisplayID.store(id);
}

// The id is stored as 32 unsigned bits and widened here, so a large id stays positive: 0xFFFFFFFF
// reads as 4294967295, not -1.
int64_t VorlixGlobal::getVirtualDisplayID()
{
    return static_cast<int64_t>(gVirtualDisplayID.load());
}

VX_ATOMIC_VALUE(IsConnecting, bool, gIsConnecting)
VX_ATOMIC_VALUE(IsConnectByIp, bool, gIsConnectByIp)
VX_ATOMIC_VALUE(IsConnectByPin, bool, gIsConnectByPin)
VX_ATOMIC_VALUE(IsFirstSearchDevice, bool, gIsFirstSearchDevice)
VX_ATOMIC_VALUE(IsWindowReceiver, bool, gIsWindowReceiver)
VX_ATOMIC_VALUE(IsTvVersion, bool, gIsTvVersion)
VX_ATOMIC_VALUE(IsSupportMasterCon, bool, gIsSupportMasterCon)
VX_ATOMIC_VALUE(IsPauseCast, bool, gIsPauseCast)
VX_ATOMIC_VALUE(IsRecasting, bool, gIsRecasting)
VX_ATOMIC_VALUE(IsWaitingRoomState, bool, gIsWaitingRoomState)
VX_ATOMIC_VALUE(IsSafeMode, bool, gIsSafeMode)
VX_ATOMIC_VALUE(IsHostPreview, bool, gIsHostPreview)
VX_ATOMIC_VALUE(IsAnnotation, bool, gIsAnnotation)

void VorlixGlobal::setIsSupportHostPreviewV2(int64_t feature)
{
    VLOG_INFO(" judgeIsSupportHostpreviewV2 feature:{}", feature);
    // Tests bit 21 of the feature mask and stores the answer for getIsSupportHostPreviewV2. The
    // other bits do not matter: 0x300000 gives true, 0x100000 gives false.
    gIsSupportHostPreviewV2.store((feature & 0x200000) != 0);
}

bool VorlixGlobal::getIsSupportHostPreviewV2()
{
    return gIsSupportHostPreviewV2.load();
}

// Answers from bit 20 of the given mask and stores nothing. The value behind getIsSupportMasterCon
// changes through setIsSupportMasterCon alone, so a caller that wants to keep this answer must
// pass it on.
bool VorlixGlobal::isSupportMasterCon(int64_t feature)
{
    return (feature & 0x100000) != 0;
}

bool VorlixGlobal::judgeMorvaAtv(int64_t feature)
{
    VLOG_INFO(" judgeMorvaAtvVersion feature:{}", feature);
    // Bit 24 decides, and as in isSupportMasterCon the answer is returned without being stored.
    return (feature & 0x1000000) != 0;
}

// May be called from another thread: the flag changes at once, while the icon follows in a task on
// the main queue, where the status item belongs. For a short time getIsCasting can therefore be
// ahead of the icon.
void VorlixGlobal::setIsCasting(bool value)
{
    gIsCasting.store(value);
    // The value is captured rather than read again later, so the task shows the state of this
    // call. Before initStatusItem there is no item and the task does nothing.
    DispatchQueue::main().async([value] {
        if (gStatusItem)
            gStatusItem->setImage(value ? gActiveImage : gNormalImage);
    });
}

bool VorlixGlobal::getIsCasting()
{
    return gIsCasting.load();
}

// ---- Status item, cover, ping queue -------------------------------------------------------

namespace {
// Looks for a .png and then a .svg in the Qt resources and uses the first one that loads. It is
// scaled to fit 21 by 18 pixels with its proportions kept, so a 42 by 42 image becomes 18 by 18.
QIcon loadStatusImage(const char* name, const QColor& fallbackColour)
{
    for (const char* suffix : {".png", ".svg"}) {
        const QString path = QStringLiteral(":/images/") + name + suffix;
        QPixmap pixmap(path);
        if (!pixmap.isNull())
            return QIcon(pixmap.scaled(21, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    // Without the shipped image, a plain drawn mark keeps the two states apart.
    QPixmap pixmap(21, 18);
    // A new QPixmap has undefined content, so it must be cleared before drawing or stray pixels
    // would show around the mark.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fallbackColour);
    // The body covers y 2 to 14 and the foot starts at 14, so the two shapes join. The foot is
    // centred, 8 plus half of 5 being 10.5, the middle of 21.
    painter.drawRoundedRect(QRectF(1, 2, 19, 12), 2, 2);
    painter.drawRect(QRectF(8, 14, 5, 3));
    return QIcon(pixmap);
}
} // namespace

// Call it on the main thread, before code that relies on getStatusItem or on the icons. The item
// starts with the normal icon whatever gIsCasting holds; later setIsCasting calls switch it. A
// second call builds a new item and destroys the previous one.
void VorlixGlobal::initStatusItem(QMenu* menu)
{
    gNormalImage = loadStatusImage("icon_Vorlix_normal", QColor(90, 90, 90));
    gActiveImage = loadStatusImage("icon_Vorlix_active", QColor(0, 122, 255));
    gStatusItem = std::make_unique<StatusItem>();
    gStatusItem->setTitle(QString());
    gStatusItem->setImage(gNormalImage);
    gStatusItem->setMenu(menu);
    gStatusItem->show();
}

StatusItem* VorlixGlobal::getStatusItem()
{
    return gStatusItem.get();
}

// Returns an empty icon if initStatusItem has not run yet.
QIcon VorlixGlobal::statusItemImage(bool active)
{
    return active ? gActiveImage : gNormalImage;
}

// For a QMainWindow the content is its central widget, which may be null. Another kind of widget
// counts as its own content, so callers must not assume that the result is a child of the window.
QWidget* VorlixGlobal::contentViewOf(QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        return main->centralWidget();
    return window;
}

// Swaps the central widget without destroying the old one, unless that is marked as a placeholder.
// It has an effect on a QMainWindow only; for other windows, or a null view, it returns without
// change.
void VorlixGlobal::setContentViewOf(QWidget* window, QWidget* view)
{
    auto* main = qobject_cast<QMainWindow*>(window);
    // A view that is already in place must stop here, since the steps below would take it out and
    // hide or even delete it before setting it again.
    if (!main || !view || main->centralWidget() == view)
        return;
    // Taken out first because setCentralWidget deletes the widget it replaces. After this call the
    // old widget belongs to us: a placeholder has no other use and is deleted, a real view is
    // hidden so that it can be put back later.
    if (QWidget* old = main->takeCentralWidget()) {
        if (old->property(kContentPlaceholderProperty).toBool())
            delete old;
        else
            old->hide();
    }
    main->setCentralWidget(view);
    // A view that an earlier switch hid stays hidden until it is shown explicitly.
    view->show();
}

// Puts a transparent-to-nobody cover over the content of the main window, or takes it away again.
// One cover is kept and moved between being a child of the content and having no parent, so
// repeated calls with the same value change nothing. Main thread only, as it handles widgets and
// the unlocked cover state.
void VorlixGlobal::setIgnoreWindowMouseEvent(bool ignore)
{
    QWidget* content = contentViewOf(getOnlyWindow());
    if (!gIgnoreMouseViewMade) {
        gIgnoreMouseViewMade = true;
        // The size is taken from the content at the first call and kept for later covers. If there
        // is no content then, the frame is an empty rectangle.
        gIgnoreMouseViewFrame = content ? content->geometry() : QRect();
    }
    if (!gIgnoreMouseView) {
        // Made once; made again with the first frame only when its old parent took it along.
        auto* cover = new IgnoreMouseView();
        cover->setObjectName(QStringLiteral("IgnoreMouseView"));
        // Qt passes unhandled mouse events on to the parent widget. This attribute stops them at
        // the cover, without which they would still reach the content beneath.
        cover->setAttribute(Qt::WA_NoMousePropagation);
        cover->setGeometry(QRect(QPoint(0, 0), gIgnoreMouseViewFrame.size()));
        gIgnoreMouseView = cover;
    }
    QWidget* cover = gIgnoreMouseView.data();
    if (ignore) {
        if (!content || cover->parentWidget() == content)
            return;
        // Changing the parent hides a widget, so show must come after it. raise lifts the cover
        // above its siblings; without that, widgets later in the stack would still get the mouse.
        cover->setParent(content);
        // The origin is (0, 0) because the cover is now a child of the content, while the captured
        // position was relative to the content's own parent.
        cover->setGeometry(QRect(QPoint(0, 0), gIgnoreMouseViewFrame.size()));
        cover->raise();
        cover->show();
    } else {
        // Removed only if it lies on the current content. Without a parent it is no longer deleted
        // along with that content and can be used again by the next call.
        if (content && cover->parentWidget() == content) {
            cover->hide();
            cover->setParent(nullptr);
        }
    }
}

QWidget* VorlixGlobal::getIgnoreMouseView()
{
    return gIgnoreMouseView.data();
}

void VorlixGlobal::createPingQueue()
{
    // The queue is made before the lock is taken, which keeps the locked part to a pointer move.
    // getPingQueue returns null until this has run; after a second call, holders of the earlier
    // queue keep it alive through their own copies.
    auto queue = DispatchQueue::create("com.VorlixPub.PingQueue");
    std::lock_guard lock(gObjectsMutex);
    gPingQueue = std::move(queue);
}

std::shared_ptr<DispatchQueue> VorlixGlobal::getPingQueue()
{
    std::lock_guard lock(gObjectsMutex);
    return gPingQueue;
}

// ---- Shared connections -------------------------------------------------------------------

std::shared_ptr<AsyncSocket> VorlixGlobal::CreateSocket(const std::string& host, int64_t port,
                                                        AsyncSocketDelegate* delegate)
{
    // Works like makeQueueSocket, but gives the connection no queue of its own and passes 3.0
    // instead of -1.0 to connect. Here too the slot is already empty while the new attempt starts,
    // so a failure leaves no control connection.
    retire(takeSlot(gControl));

    Slot fresh = AsyncSocket::create(delegate, nullptr);
    SocketError error;
    const bool started =
        port > 0 && port <= 65535 && fresh->connect(host, static_cast<uint16_t>(port), 3.0, &error);
    VLOG_INFO("tempAsyncCreateBOOL:{}", started ? 1 : 0);
    if (!started) {
        retire(std::move(fresh));
        return nullptr;
    }
    // Reading starts before the slot is filled, ahead of reads issued through getControlSocket.
    // The returned connection may still be in the making, so use isControlSocketConnected where
    // that matters.
    fresh->readData(-1.0, 0);
    std::lock_guard lock(gSocketMutex);
    gControl = fresh;
    return fresh;
}

bool VorlixGlobal::isControlSocketConnected(const std::string& host)
{
    // Works on one copy from the slot, so the three conditions concern the same connection even if
    // it is replaced meanwhile. An open connection to a different host counts as not connected.
    auto socket = socketOf(gControl);
    return socket && socket->connectedHost() == host && socket->isConnected();
}

std::shared_ptr<AsyncSocket> VorlixGlobal::createMasterConSocket(const std::string& host, int64_t port,
                                                                 AsyncSocketDelegate* delegate)
{
    // Shares its path with createDirectCastSocket but has its own slot, queue label and first read
    // tag, 110 against 111. Replacing one of the two leaves the other alone.
    return makeQueueSocket(gMasterControl, "com.vorlix.VorlixPub.masterControl", host, port, delegate, 110,
                           "quen, host preview cant connect to server,");
}

std::shared_ptr<AsyncSocket> VorlixGlobal::createDirectCastSocket(const std::string& host, int64_t port,
                                                                  AsyncSocketDelegate* delegate)
{
    return makeQueueSocket(gDirectCast, "com.vorlix.VorlixPub.directCast", host, port, delegate, 111,
                           "quen, directCastSocket cant connect to server,");
}

std::shared_ptr<AsyncSocket> VorlixGlobal::getControlSocket()
{
    return socketOf(gControl);
}

std::shared_ptr<AsyncSocket> VorlixGlobal::getMasterControlSocket()
{
    return socketOf(gMasterControl);
}

std::shared_ptr<AsyncSocket> VorlixGlobal::getDirectCastSocket()
{
    return socketOf(gDirectCast);
}

void VorlixGlobal::setSocketDelegate(AsyncSocketDelegate* delegate)
{
    // The list holds copies, so no slot lock is held while the connections are changed. Retired
    // connections are no longer in a slot and keep their null delegate; connections made later
    // take the delegate given to their creator.
    for (const auto& socket : {getControlSocket(), getMasterControlSocket(), getDirectCastSocket()}) {
        if (!socket)
            continue;
        socket->setDelegate(delegate);
        socket->setUserData(0);
    }
}

int64_t VorlixGlobal::authNumber()
{
    // A stored number is used even if it is 0; the default of 1 applies when no value is stored.
    if (auto n = UserDefaults::standard().integerValue("VorlixAuthNumber"))
        return *n;
    return 1;
}

std::string VorlixGlobal::authWord()
{
    // Here a stored but empty word counts as missing, unlike a stored 0 in authNumber, so the
    // command in auth does not end with an empty field.
    if (auto w = UserDefaults::standard().string("VorlixAuthWord"); w && !w->empty())
        return *w;
    return "vorlix";
}

void VorlixGlobal::checkIfPaswExist()
{
    // Shows the form of the commands sent here: a name line, an argument line and a blank line,
    // with \r\n as the line end. The reply is requested but not handled in this method.
    writeThenRead(getControlSocket(), "GETPASSWORDCONFIG\r\nvorlix\r\n\r\n", -1.0, 0, 0);
}

void VorlixGlobal::checkPassword(const std::string& password)
{
    // Both the write and the read of the reply get a timeout of 6.0, where the other control
    // commands pass -1.0.
    writeThenRead(getControlSocket(), fmt::format("{}\r\n{}\r\n\r\n", "CHECKPASSWORD", password), 6.0, 0, 0);
}

void VorlixGlobal::auth()
{
    // The second line joins the number and the word by spaces after sdcard. Both are read from the
    // settings at each call, so a changed value takes effect with the next auth.
    writeThenRead(getControlSocket(), fmt::format("auth\r\nsdcard {} {}\r\n\r\n", authNumber(), authWord()),
                  -1.0, 0, 0);
}

void VorlixGlobal::sayByebye()
{
    VLOG_INFO("sayByebye~~~");
    const auto name = UserDefaults::standard().string("VorlixMacClientName");
    auto socket = getControlSocket();
    // Without a stored client name the command would have no argument, so nothing is sent. The log
    // line above appears in either case.
    if (!name || !socket)
        return;
    writeThenRead(socket, fmt::format("sayByebye\r\n{}\r\n\r\n", *name), -1.0, 0, 0);
}

void VorlixGlobal::sendCommandToReceive(const std::string& text)
{
    // The text goes out as it is, so the caller must supply the line ends and the closing blank
    // line.
    writeThenRead(getMasterControlSocket(), text, -1.0, 0, 0);
}

void VorlixGlobal::directCastSendCommandToReceive(const std::string& text)
{
    // Uses the tag 51060 for both the write and the read, which sets these apart from the commands
    // tagged 0.
    writeThenRead(getDirectCastSocket(), text, -1.0, 51060, 51060);
}

// A flag of 1 starts drawing and another value stops it, though the number itself is sent
// unchanged. Without a socket the method returns early, so getIsAnnotation keeps its former value.
void VorlixGlobal::startOrStopAnnotation(int flag, const std::shared_ptr<AsyncSocket>& socket)
{
    if (!socket)
        return;
    const std::string text = fmt::format("DRAW\r\n{}\r\n\r\n", flag);
    // The state is set before the write is queued. It records what was requested, not what the
    // receiver has confirmed.
    setIsAnnotation(flag == 1);
    VLOG_INFO("AnnotationCommand:startOrstop->{}", text);
    socket->writeData(text, -1.0, flag == 1 ? 111 : 0);
    socket->readData(-1.0, 0);
}

void VorlixGlobal::setAnnotationColor(int32_t color, int32_t size, const std::shared_ptr<AsyncSocket>& socket)
{
    if (!socket)
        return;
    // The colour travels as a signed decimal number, so the bit pattern 0xFFFF0000 is sent as
    // -65536. The tag 222 differs from those of the other drawing commands.
    socket->writeData(fmt::format("PEN_STYLE\r\n{}\r\n{}\r\n\r\n", color, size), -1.0, 222);
    socket->readData(-1.0, 0);
}

void VorlixGlobal::sendMsgAction(int32_t action, float x, float y, const std::shared_ptr<AsyncSocket>& socket)
{
    if (!socket)
        return;
    socket->writeData(fmt::format("PAINT_MSG\r\n{} {:.6f} {:.6f}\r\n\r\n", action, static_cast<double>(x),
                                  static_cast<double>(y)),
                      -1.0, 333);
    socket->readData(-1.0, 0);
}

void VorlixGlobal::clearAnnotation(const std::shared_ptr<AsyncSocket>& socket)
{
    if (!socket)
        return;
    socket->writeData(std::string("CLEAR\r\ntrue\r\n\r\n"), -1.0, 444);
    socket->readData(-1.0, 0);
}

void VorlixGlobal::inputKeyBoard(int64_t kind, int64_t length, const std::string& content,
                                 const std::shared_ptr<AsyncSocket>& socket)
{
    if (!socket)
        return;
    socket->writeData(fmt::format("CONTENT\r\n{}\r\n{} {}\r\n\r\n", kind, length, content), -1.0, 888);
    socket->readData(-1.0, 0);
}

void VorlixGlobal::enterKeyCode(int16_t keyCode, const std::shared_ptr<AsyncSocket>& socket)
{
    if (!socket)
        return;
    socket->writeData(fmt::format("KEYEVENT\r\n{}\r\n\r\n", keyCode), -1.0, 999);
    socket->readData(-1.0, 0);
}

std::string VorlixGlobal::tvMirrorCommand(int flag)
{
    // This and the next two methods build text and send nothing. The text ends after one \r\n,
    // without the blank line that closes the commands sent above.
    return flag == 1 ? "TVMirrorStart\r\n0\r\n" : "TVMirrorStop\r\n0\r\n";
}

std::string VorlixGlobal::mirrorTouchEventCommand(int32_t action, int64_t x, int64_t y)
{
    // In a fmt pattern a doubled brace stands for one literal brace, so x 10 and y 20 are written
    // as {10,20}.
    return fmt::format("MIRRORTOUCHEVENT\r\n{}\r\n{{{},{}}}\r\n", action, x, y);
}

std::string VorlixGlobal::longPressCommand(int64_t x, int64_t y)
{
    // Holds two commands in one string, separated by the blank line after the first. Sending it in
    // a single write keeps them together and in order.
    return fmt::format("SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{{{},{}}}\r\n", x, y);
}

// ---- Text helpers -------------------------------------------------------------------------

std::optional<std::string> VorlixGlobal::jsonStringWithDict(const QVariantMap& dict)
{
    std::string out;
    std::string error;
    // On failure the unfinished text in out is dropped, so a caller gets a complete document or
    // nothing.
    if (!writeJsonMap(dict, 0, out, error)) {
        VLOG_ERROR("{}", error);
        return std::nullopt;
    }
    return out;
}

std::string VorlixGlobal::jsonStrReplacelinebreak(const std::string& text)
{
    // Puts the text on one line and ends it with a single line feed, so an opening and closing
    // brace on two lines become {} and the line feed. Line feeds inside JSON strings are safe from
    // this, since writeJsonString has already escaped them. Indentation and carriage returns stay,
    // and empty input gives just the line feed.
    std::string out;
    out.reserve(text.size() + 1);
    for (const char c : text)
        if (c != '\n')
            out.push_back(c);
    out.push_back('\n');
    return out;
}

QVariant VorlixGlobal::dictionaryWithJsonString(const std::string& text)
{
    // Empty input gives an invalid QVariant without a log entry, while text that fails to parse
    // gives the same result and is logged.
    if (text.empty())
        return {};
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError || doc.isNull()) {
        VLOG_ERROR("json字符串转字典解析失败：{}", error.errorString().toStdString());
        return {};
    }
    // An array at the top level parses as well and yields a list, so a caller that expects a map
    // must check the type.
    return doc.toVariant();
}

// Reads the leading hex digits after optional white space and an optional 0x, and stops at the
// first other character: "1F g" gives 31. Text without a leading hex digit, including one that
// starts with a minus sign, gives 0.
int64_t VorlixGlobal::numberWithHexString(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // The prefix is skipped only if a hex digit follows it. For "0x" alone the 0 is then read as a
    // digit and the result is 0. The length test keeps text[i + 2] inside the string.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexValue(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const int d = hexValue(text[i]);
        if (d < 0)
            break;
        any = true;
        value = value * 16 + static_cast<uint64_t>(d);
        // Clamping in each round keeps value at 32 bits, so the multiplication by 16 cannot
        // overflow 64 bits however long the text is.
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull; // saturate instead of overflowing
    }
    if (!any)
        return 0;
    // The 32 bits are reinterpreted as signed before widening: FF gives 255, 80000000 gives
    // -2147483648 and FFFFFFFF gives -1. Longer numbers are clamped first and so give -1 too.
    return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

// ---- History store ------------------------------------------------------------------------

void VorlixGlobal::createHistoryQueue()
{
    // Until this has run, getHistoryQueue returns null and the queueHistory methods do their work
    // on the calling thread.
    auto queue = DispatchQueue::create("com.VorlixPub.HistoryQueue");
    std::lock_guard lock(gObjectsMutex);
    gHistoryQueue = std::move(queue);
}

std::shared_ptr<DispatchQueue> VorlixGlobal::getHistoryQueue()
{
    std::lock_guard lock(gObjectsMutex);
    return gHistoryQueue;
}

void VorlixGlobal::setHistoryStorePath(const std::string& path)
{
    std::lock_guard lock(gStorePathMutex);
    gStorePath = path;
}

std::string VorlixGlobal::historyStorePath()
{
    // The path is looked up when a history method runs, not when its work is queued. Tasks still
    // waiting on the history queue therefore use a path that was changed in the meantime.
    std::lock_guard lock(gStorePathMutex);
    return gStorePath;
}

bool VorlixGlobal::setupHistoryStore()
{
    // This and the history methods below run on the calling thread and return the store's own
    // result. Use the queueHistory methods where the caller should not wait.
    return HistoryStore::setup(historyStorePath());
}

bool VorlixGlobal::history_insertOrUpdate(const HistoryDeviceList& record)
{
    return HistoryStore::insertOrUpdate(historyStorePath(), record);
}

std::vector<HistoryDeviceList> VorlixGlobal::history_selectAll()
{
    return HistoryStore::selectAll(historyStorePath());
}

std::optional<HistoryDeviceList> VorlixGlobal::history_selectByIp(const std::string& ip)
{
    return HistoryStore::selectByIp(historyStorePath(), ip);
}

bool VorlixGlobal::history_insertOrUpdate_connectByIp(const ConnectByIpDeviceList& record)
{
    return HistoryStore::insertOrUpdateConnectByIp(historyStorePath(), record);
}

bool VorlixGlobal::history_deleteByIp_connectByIp(const std::string& ip)
{
    return HistoryStore::deleteConnectByIp(historyStorePath(), ip);
}

std::vector<ConnectByIpDeviceList> VorlixGlobal::history_selectAll_connectByIp()
{
    return HistoryStore::selectAllConnectByIp(historyStorePath(), false);
}

std::vector<ConnectByIpDeviceList> VorlixGlobal::history_selectAll_connectByIp_newestFirst()
{
    return HistoryStore::selectAllConnectByIp(historyStorePath(), true);
}

bool VorlixGlobal::history_addConnectByIp(const ConnectByIpDeviceList& record)
{
    return HistoryStore::addConnectByIpAtMostFive(historyStorePath(), record);
}

namespace {
// Without a queue the task runs at once on the caller's thread, so a record is still handed to the
// store rather than dropped.
void onHistoryQueue(DispatchQueue::Task task)
{
    if (auto queue = VorlixGlobal::getHistoryQueue())
        queue->async(std::move(task));
    else
        task();
}
} // namespace

void VorlixGlobal::queueHistory_addConnectByIp(const ConnectByIpDeviceList& record)
{
    // The record is captured by copy because the caller's reference may be gone when the task
    // runs. The store's result is discarded, so a caller that needs it must use
    // history_addConnectByIp.
    onHistoryQueue([record] { history_addConnectByIp(record); });
}

void VorlixGlobal::queueHistory_insertOrUpdate(const HistoryDeviceList& record)
{
    onHistoryQueue([record] { history_insertOrUpdate(record); });
}

// Picks the largest unit that fits at least once, cutting off the rest, with both times in
// seconds. A year counts as 365 days and a month as 30: 90000 s are 25 hours and give
// Timestamp_day with 1, 45 days give Timestamp_month with 1, and 364 days give Timestamp_months
// with 12.
std::pair<const char*, int64_t> VorlixGlobal::usageHistoryKey(double storedTime, double now)
{
    const double d = now - storedTime;
    const double h = d / 3600.0;
    const auto years = static_cast<int64_t>(h / 24 / 365);
    if (years >= 1)
        return years == 1 ? std::pair{"Timestamp_year", int64_t{1}} : std::pair{"Timestamp_years", years};
    const auto months = static_cast<int64_t>(h / 24 / 30);
    if (months >= 1)
        return months == 1 ? std::pair{"Timestamp_month", int64_t{1}} : std::pair{"Timestamp_months", months};
    const auto days = static_cast<int64_t>(h / 24);
    if (days >= 1)
        return days == 1 ? std::pair{"Timestamp_day", int64_t{1}} : std::pair{"Timestamp_days", days};
    // Hours and minutes have no separate key for a count of 1, so 3600 s give Timestamp_hours with
    // 1.
    const auto hours = static_cast<int64_t>(h);
    if (hours >= 1)
        return {"Timestamp_hours", hours};
    const auto minutes = static_cast<int64_t>(d / 60.0);
    if (minutes >= 1)
        return {"Timestamp_minutes", minutes};
    // Reached below one minute and also when storedTime lies after now, since a negative
    // difference passes none of the tests. The count is 1 rather than 0.
    return {"Timestamp_minute", 1};
}

QString VorlixGlobal::usageHistory(double storedTime, double now)
{
    const auto [key, count] = usageHistoryKey(storedTime, now);
    // A key without a translation gives an empty string instead of showing the key to the user.
    const QString format = Localized::has(key) ? Localized::text(key) : QString();
    // Some texts may carry no number. Calling arg without a placeholder makes Qt print a warning,
    // so such a text is returned unchanged.
    if (!format.contains(QLatin1String("%1")))
        return format;
    return format.arg(count);
}

QString VorlixGlobal::usageHistory(double storedTime)
{
    // Seconds with a fraction since the system clock's epoch. storedTime must use the same scale,
    // or the difference means nothing.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return usageHistory(storedTime, now);
}

// ---- Wi-Fi state --------------------------------------------------------------------------

bool VorlixGlobal::isConnectWIFI()
{
    // Location is always authorised on Linux, so the network's own state decides.
    return WifiState::shared().current().connected;
}

std::string VorlixGlobal::getCurrentSSID()
{
    // One snapshot supplies both the flag and the name, so a change of network between two queries
    // cannot mix them. Without a connection the result is empty.
    const auto status = WifiState::shared().current();
    return status.connected ? status.name : std::string();
}

// ---- Identity and text checks -------------------------------------------------------------

std::string primary_mac_address()
{
    return SystemInfo::primaryMacAddress();
}

std::string VorlixGlobal::getMineMacAddress()
{
    return SystemInfo::macAddress();
}

std::string VorlixGlobal::machineModel()
{
    return SystemInfo::model();
}

std::optional<std::string> VorlixGlobal::getMineIPAddress()
{
    auto ip = SystemInfo::ownIPv4Address();
    // The optional is empty when no address was found; it is logged as (null) and returned as it
    // is, so callers must test it.
    VLOG_INFO("mine ipaddress = {}", ip ? *ip : std::string("(null)"));
    return ip;
}

std::string VorlixGlobal::appCachePath()
{
    const std::string path = SystemInfo::cacheFolder();
    VLOG_INFO("cachePath:{}", path);
    return path;
}

bool VorlixGlobal::isValidIPAddress(const std::string& text)
{
    // c_str would end at an embedded zero, and inet_pton would then accept the front part of a
    // longer text, so such input is refused first.
    if (text.find('\0') != std::string::npos)
        return false;
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool VorlixGlobal::ifEnterPinCountIsValid(const std::string& text)
{
    // Counts UTF-16 units after decoding, not bytes, so six accented letters count as 6 although
    // they take 12 bytes. Nothing checks that the characters are digits.
    const auto length = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size();
    return length == 6 || length == 8;
}

bool VorlixGlobal::ifContainDot(const std::string& text)
{
    return text.find('.') != std::string::npos;
}

// Removes nothing but tests the text: false as soon as one UTF-16 unit is above 256, otherwise
// true. A Latin letter such as é, code 233, passes, a Chinese character fails, and empty text
// gives true.
bool VorlixGlobal::removeChinese(const std::string& text)
{
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const QChar c : s)
        if (c.unicode() > 256)
            return false;
    return true;
}

std::string VorlixGlobal::md5String(const std::string& text)
{
    // Going through c_str cuts the text at its first zero byte, so whatever follows does not
    // affect the digest. The 16 digest bytes become 32 lower-case hex characters.
    const std::string upToZero(text.c_str());
    const std::vector<uint8_t> digest = Digest::hash(Digest::Algorithm::MD5, upToZero);
    return stringFromBytes(digest.data(), digest.size());
}

std::string VorlixGlobal::stringFromBytes(const uint8_t* bytes, size_t length)
{
    std::string out;
    out.reserve(length * 2);
    // Two digits with a leading zero keep the output at twice the input length, so 0x0A becomes 0a
    // and not a. With a length of 0 the pointer is not read and the result is empty.
    for (size_t i = 0; i < length; ++i)
        out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// ---- File-share tables --------------------------------------------------------------------

std::vector<std::string> VorlixGlobal::getSupportedShareFileTypes()
{
    // This and the four methods below take their answers from FileShareTypes at each call and keep
    // no copy here.
    return FileShareTypes::supportedExtensions();
}

std::map<std::string, std::string> VorlixGlobal::getAllMimeType()
{
    return FileShareTypes::mimeTypes();
}

std::string VorlixGlobal::mimeTypeForFileName(const std::string& fileName)
{
    return FileShareTypes::mimeTypeForFileName(fileName);
}

bool VorlixGlobal::isSupportedShareFileName(const std::string& fileName)
{
    return FileShareTypes::isSupportedFileName(fileName);
}

QStringList VorlixGlobal::shareFileNameFilters()
{
    return FileShareTypes::nameFilters();
}
