#pragma once

#include "Platform/AsyncSocket.h"
#include "Toolbox/ConnectByIpDeviceList.h"
#include "Toolbox/Device.h"
#include "Toolbox/HistoryDeviceList.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QMenu;
class StatusItem;
class DispatchQueue;
class H264Decoder;

// The primary Ethernet interface's hardware address as "xx:xx:xx:xx:xx:xx" (lower-case), or "".
std::string primary_mac_address();

// Process-wide state, the three shared receiver connections and their commands, the history
// store, identity and text checks and the file-share tables. Never instantiated.
//
// Thread use: every value may be read and written from any thread. Numbers and flags are
// atomics; texts, the Devices, windows and connections are replaced under a lock. Texts are UTF-8.
class VorlixGlobal
{
public:
    VorlixGlobal() = delete;

    // ---- Objects --------------------------------------------------------------------------
    // The single main window (not owned). nullptr is ignored and keeps the old window.
    static void setOnlyWindow(QWidget* window);
    static QWidget* getOnlyWindow();
    static void setSearchView(QWidget* view);
    static QWidget* getSearchView();

    // Devices are shared, not copied: a change through setChoseDeviceName is seen by every holder.
    static void setTempChoseDevice(std::shared_ptr<Device> device);
    static std::shared_ptr<Device> getTempChoseDevice();
    static void setChoseDevice(std::shared_ptr<Device> device);
    static std::shared_ptr<Device> getChoseDevice();
    // Sets mDevicename of the stored choseDevice; nothing when none is stored.
    static void setChoseDeviceName(const std::string& name);

    static void setConnectPin(const std::string& pin); // "" stands for none
    static std::string getConnectPin();
    static void setLanguage(const std::string& language);
    static std::string getLanguage();
    static void setMacCpuChipBrand(const std::string& brand);
    static std::string getMacCpuChipBrand();
    static void setSharedFilePath(const std::string& path);
    static std::string getSharedFilePath();
    static void setH264Decoder(std::shared_ptr<H264Decoder> decoder);
    static std::shared_ptr<H264Decoder> getH264Decoder();

    // ---- Integers -------------------------------------------------------------------------
    static void setCastMode(int64_t value);
    static int64_t getCastMode();
    static void setMultiScreen(int64_t value);
    static int64_t getMultiScreen();
    static void setMirrorMode(int64_t value);
    static int64_t getMirrorMode();
    static void setCastState(int64_t value);
    static int64_t getCastState();
    static void setServerRotation(int64_t value);
    static int64_t getServerRotation();
    static void setMorvaAtvVersion(int64_t value); // 0 none, 1 "B2C", 2 "B2B"
    static int64_t getMorvaAtvVersion();
    static void setCastSourceType(int64_t value); // 0 main screen, 1 virtual extended display
    static int64_t getCastSourceType();
    // AudioDevices id of the output saved when a cast starts (0 = none).
    static void setDefaultAudioId(uint32_t id);
    static uint32_t getDefaultAudioId();
    static void setVirtualDisplayID(uint32_t id);
    static int64_t getVirtualDisplayID(); // zero-extended

    // ---- Flags ----------------------------------------------------------------------------
    static void setIsConnecting(bool value);
    static bool getIsConnecting();
    static void setIsConnectByIp(bool value);
    static bool getIsConnectByIp();
    static void setIsConnectByPin(bool value);
    static bool getIsConnectByPin();
    static void setIsFirstSearchDevice(bool value);
    static bool getIsFirstSearchDevice();
    static void setIsWindowReceiver(bool value);
    static bool getIsWindowReceiver();
    static void setIsTvVersion(bool value);
    static bool getIsTvVersion();
    // Takes the whole feature word, logs it and keeps bit 21 (0x200000).
    static void setIsSupportHostPreviewV2(int64_t feature);
    static bool getIsSupportHostPreviewV2();
    // Bit 20 (0x100000) of the feature word, not stored.
    static bool isSupportMasterCon(int64_t feature);
    static void setIsSupportMasterCon(bool value);
    static bool getIsSupportMasterCon();
    // Logs the feature word and returns bit 24 (0x1000000).
    static bool judgeMorvaAtv(int64_t feature);
    // Stores the flag, then switches the status-item image on the main queue.
    static void setIsCasting(bool value);
    static bool getIsCasting();
    static void setIsPauseCast(bool value);
    static bool getIsPauseCast();
    static void setIsRecasting(bool value);
    static bool getIsRecasting();
    static void setIsWaitingRoomState(bool value);
    static bool getIsWaitingRoomState();
    static void setIsSafeMode(bool value);
    static bool getIsSafeMode();
    static void setIsHostPreview(bool value);
    static bool getIsHostPreview();
    // Written by startOrStopAnnotation.
    static void setIsAnnotation(bool value);
    static bool getIsAnnotation();

    // ---- Status item, mouse cover, ping queue (main thread) -------------------------------
    // Makes the status item (replacing an earlier one) with the normal image and the menu (not owned).
    static void initStatusItem(QMenu* menu);
    static StatusItem* getStatusItem();
    // The two status images ("icon_Vorlix_normal", "icon_Vorlix_active").
    static QIcon statusItemImage(bool active);
    // true lays the click-swallowing cover over the main window's content, false removes it.
    static void setIgnoreWindowMouseEvent(bool ignore);
    // The IgnoreMouseView cover; nullptr before the first setIgnoreWindowMouseEvent.
    static QWidget* getIgnoreMouseView();
    // The content view of a main window: its central widget for a QMainWindow, else the window.
    static QWidget* contentViewOf(QWidget* window);
    // Puts the view in as the main window's content view. The screens live for the run, so the one
    // taken out is only hidden; the window's designer placeholder (marked with the property
    // below) is freed. Nothing for a window that is no QMainWindow, no view, or the view in place.
    static void setContentViewOf(QWidget* window, QWidget* view);
    static constexpr const char* kContentPlaceholderProperty = "vorlixContentPlaceholder";
    static void createPingQueue(); // "com.VorlixPub.PingQueue"
    static std::shared_ptr<DispatchQueue> getPingQueue();

    // ---- Shared connections ---------------------------------------------------------------
    // Replaces the control connection (port 8121; delegate callbacks on the main queue);
    // 3.0 s connect time-out, first read tag 0. nullptr when the connect cannot start
    // (host not dotted IPv4). The delegate is not owned.
    static std::shared_ptr<AsyncSocket> CreateSocket(const std::string& host, int64_t port,
                                                     AsyncSocketDelegate* delegate);
    // A control connection exists, its connected host is exactly `host` and it is connected.
    static bool isControlSocketConnected(const std::string& host);
    // Replace the master-control (57395, queue "com.vorlix.VorlixPub.masterControl", first read
    // tag 110) or direct-cast (51060, queue "com.vorlix.VorlixPub.directCast", first read tag 111)
    // connection; a fresh delegate queue per call. nullptr when the connect cannot start.
    static std::shared_ptr<AsyncSocket> createMasterConSocket(const std::string& host, int64_t port,
                                                              AsyncSocketDelegate* delegate);
    static std::shared_ptr<AsyncSocket> createDirectCastSocket(const std::string& host, int64_t port,
                                                               AsyncSocketDelegate* delegate);
    static std::shared_ptr<AsyncSocket> getControlSocket();
    static std::shared_ptr<AsyncSocket> getMasterControlSocket();
    static std::shared_ptr<AsyncSocket> getDirectCastSocket();
    // Makes `delegate` (or nobody) the delegate of the three stored connections, user data 0.
    static void setSocketDelegate(AsyncSocketDelegate* delegate);

    // Writers on the stored connections; each does nothing when its slot is empty. Payloads are
    // never logged.
    static void checkIfPaswExist();                                      // "GETPASSWORDCONFIG", tag 0
    static void checkPassword(const std::string& password);              // "CHECKPASSWORD", tag 0, 6.0 s
    static void auth();                                                  // "auth", tag 0
    static void sayByebye();                                             // "sayByebye" + display name, tag 0
    static void sendCommandToReceive(const std::string& text);           // master control, tag 0
    static void directCastSendCommandToReceive(const std::string& text); // direct cast, tag 51060

    // Builders on a connection passed in (the host-preview window's own control connection);
    // nullptr does nothing. Each writes without time-out, then reads with tag 0.
    static void startOrStopAnnotation(int flag, const std::shared_ptr<AsyncSocket>& socket); // tag 111/0
    static void setAnnotationColor(int32_t color, int32_t size, const std::shared_ptr<AsyncSocket>& socket);
    static void sendMsgAction(int32_t action, float x, float y, const std::shared_ptr<AsyncSocket>& socket);
    static void clearAnnotation(const std::shared_ptr<AsyncSocket>& socket);
    static void inputKeyBoard(int64_t kind, int64_t length, const std::string& content,
                              const std::shared_ptr<AsyncSocket>& socket);
    static void enterKeyCode(int16_t keyCode, const std::shared_ptr<AsyncSocket>& socket);
    // Texts of the host-preview window's own commands on that connection (it writes them itself).
    static std::string tvMirrorCommand(int flag); // 1 "TVMirrorStart", otherwise "TVMirrorStop"
    // action 0 down, 1 up, 2 moved; a point of the receiver's 1280 by 720 space.
    static std::string mirrorTouchEventCommand(int32_t action, int64_t x, int64_t y);
    // A long press: "SWICHEVENT" and "TOUCHLOGNPRESS" in one text, for one write.
    static std::string longPressCommand(int64_t x, int64_t y);

    // The shared key of "auth": settings "VorlixAuthNumber" and "VorlixAuthWord" (never logged).
    static int64_t authNumber();
    static std::string authWord();

    // ---- Text helpers ---------------------------------------------------------------------
    // Pretty-printed JSON ("key" : value, two-space indent); nullopt (logged) when not serialisable.
    static std::optional<std::string> jsonStringWithDict(const QVariantMap& dict);
    // Removes every "\n" and appends exactly one.
    static std::string jsonStrReplacelinebreak(const std::string& text);
    // Parsed object or array; an invalid QVariant for empty text or bad JSON (logged).
    static QVariant dictionaryWithJsonString(const std::string& text);
    // Leading hexadecimal number (white space and 0x skipped) as unsigned 32 bits, saturated at
    // 0xFFFFFFFF, sign-extended; 0 when there is none.
    static int64_t numberWithHexString(const std::string& text);

    // ---- History store --------------------------------------------------------------------
    static void createHistoryQueue(); // "com.VorlixPub.HistoryQueue"
    static std::shared_ptr<DispatchQueue> getHistoryQueue();
    // The default store's file (default: <XDG data folder>/<bundle id>/default.sqlite).
    static void setHistoryStorePath(const std::string& path);
    static std::string historyStorePath();
    // Schema version 1 and its migration; run once at start-up. false when the store fails.
    static bool setupHistoryStore();

    static bool history_insertOrUpdate(const HistoryDeviceList& record);
    static std::vector<HistoryDeviceList> history_selectAll();
    static std::optional<HistoryDeviceList> history_selectByIp(const std::string& ip);
    static bool history_insertOrUpdate_connectByIp(const ConnectByIpDeviceList& record);
    static bool history_deleteByIp_connectByIp(const std::string& ip);
    static std::vector<ConnectByIpDeviceList> history_selectAll_connectByIp();
    // Sorted by timeInterval, newest first (the address suggestions).
    static std::vector<ConnectByIpDeviceList> history_selectAll_connectByIp_newestFirst();
    // The at-most-5 rule in one transaction: replace by address, else drop the oldest when 5 are
    // stored, then insert. Synchronous; queueHistory_addConnectByIp runs it on the history queue.
    static bool history_addConnectByIp(const ConnectByIpDeviceList& record);
    static void queueHistory_addConnectByIp(const ConnectByIpDeviceList& record);
    static void queueHistory_insertOrUpdate(const HistoryDeviceList& record);

    // Time-ago text of a stored time (seconds since 1970), now = the current time.
    static QString usageHistory(double storedTime);
    static QString usageHistory(double storedTime, double now);
    // The key and count behind it.
    static std::pair<const char*, int64_t> usageHistoryKey(double storedTime, double now);

    // ---- Wi-Fi state ----------------------------------------------------------------------
    static bool isConnectWIFI();
    static std::string getCurrentSSID();

    // ---- Identity and text checks ---------------------------------------------------------
    static std::string getMineMacAddress(); // 12 lower-case hex digits or ""
    static std::string machineModel();      // else "Just an Apple Computer"
    static std::optional<std::string> getMineIPAddress();
    static std::string appCachePath();
    static bool isValidIPAddress(const std::string& text);
    static bool ifEnterPinCountIsValid(const std::string& text); // 6 or 8 UTF-16 units
    static bool ifContainDot(const std::string& text);
    static bool removeChinese(const std::string& text); // no UTF-16 unit above 256
    static std::string md5String(const std::string& text);
    static std::string stringFromBytes(const uint8_t* bytes, size_t length);

    // ---- File-share tables ----------------------------------------------------------------
    static std::vector<std::string> getSupportedShareFileTypes(); // 114 entries, no dot
    static std::map<std::string, std::string> getAllMimeType();   // ".ext" -> type, plus "*/*" -> ""
    // The type of a file name by its part from the last "." on (exact case); "*/*" otherwise.
    static std::string mimeTypeForFileName(const std::string& fileName);
    // Whether the file chooser admits the name (extension compared ignoring case).
    static bool isSupportedShareFileName(const std::string& fileName);
    // Name filters for QFileDialog that match the admitted extensions in any case.
    static QStringList shareFileNameFilters();
};
