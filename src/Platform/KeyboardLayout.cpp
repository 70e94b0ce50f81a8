/*
 * Builds reverse tables that lead from a UTF-16 unit to the key and modifier level that type it,
 * using the keymap of the X server's core keyboard. KeyboardLayout::open() connects and sets up
 * XKB, and the XkbKeyboardLayout it returns owns the connection and the context. refresh() has to
 * run before lookups: it drains the waiting events and rebuilds the tables if one marked them
 * stale. The lookups only read what the last build() left.
 */
#include "Platform/KeyboardLayout.h"

#include "Platform/Log.h"

#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <cstdlib>
#include <vector>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// Marks an empty table slot; real keycodes end at 255 and cannot collide with it.
constexpr uint16_t kNoKey = 0xFFFF;

class XkbKeyboardLayout final : public KeyboardLayout
{
public:
    // Both tables have 65536 slots, one per UTF-16 unit, so a char16_t is a valid index without a
    // check.
    XkbKeyboardLayout(xcb_connection_t* conn, xkb_context* ctx, int32_t device, uint8_t baseEvent)
        : conn_(conn), ctx_(ctx), device_(device), baseEvent_(baseEvent), charToKey_(65536, kNoKey),
          charToMod_(65536, 0)
    {
        // Selected before the first build, so a change that falls in between is still reported.
        selectEvents();
    }

    ~XkbKeyboardLayout() override
    {
        xkb_context_unref(ctx_);
        xcb_disconnect(conn_);
    }

    bool refresh() override
    {
        // Any keymap or layout-group change the server reports since the last look means a rebuild.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            // The mask drops the bit that marks events sent by another client. XKB events share
            // one base code, so the selected kinds all count as a change.
            if ((ev->response_type & 0x7F) == baseEvent_)
                dirty_ = true;
            std::free(ev);
        }
        // xcb_poll_for_event() returns null both for an empty queue and for a broken connection,
        // so the two are told apart here.
        if (xcb_connection_has_error(conn_) != 0) {
            valid_ = false;
            return false;
        }
        if (dirty_) {
            // Cleared before the build, so a failed build is not repeated until the server reports
            // another change; valid_ stays false until then.
            dirty_ = false;
            valid_ = build();
        }
        return valid_;
    }

    std::optional<Key> keyFor(char16_t unit) const override
    {
        if (!valid_ || charToKey_[unit] == kNoKey)
            return std::nullopt;
        return Key{static_cast<uint8_t>(charToKey_[unit]), charToMod_[unit]};
    }

    std::optional<uint8_t> shiftKeycode() const override { return shiftKey_; }
    std::optional<uint8_t> altGrKeycode() const override { return altGrKey_; }
    int buildCount() const override { return builds_; }

private:
    void selectEvents()
    {
        const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                  XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                  XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                  XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        // Only group changes of the state matter; modifier presses do not change the tables.
        const uint16_t stateParts =
            XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.affectState = stateParts;
        details.stateDetails = stateParts;
        xcb_void_cookie_t cookie = xcb_xkb_select_events_aux_checked(
            conn_, static_cast<xcb_xkb_device_spec_t>(device_), events, 0, 0, mapParts, mapParts, &details);
        // Failure costs only the tracking of later changes: the first build still happens, as
        // dirty_ starts out true.
        if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
            VLOG_WARN("keyboard layout: cannot follow layout changes (X error {})", error->error_code);
            std::free(error);
        }
    }

    // Finds the modifiers a key sets by pressing it in a fresh state of its own, because the bit
    // behind AltGr depends on the keymap.
    static xkb_mod_mask_t depressedMask(xkb_keymap* keymap, xkb_keycode_t key)
    {
        xkb_state* s = xkb_state_new(keymap);
        xkb_state_update_key(s, key, XKB_KEY_DOWN);
        const xkb_mod_mask_t mask = xkb_state_serialize_mods(s, XKB_STATE_MODS_DEPRESSED);
        xkb_state_unref(s);
        return mask;
    }

    bool build()
    {
        ++builds_;
        // Cleared before anything can fail, so a failed build leaves no keys of the old layout
        // behind.
        std::fill(charToKey_.begin(), charToKey_.end(), kNoKey);
        std::fill(charToMod_.begin(), charToMod_.end(), 0);
        shiftKey_.reset();
        altGrKey_.reset();

        xkb_keymap* keymap =
            xkb_x11_keymap_new_from_device(ctx_, conn_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap == nullptr) {
            VLOG_WARN("keyboard layout: the X server's keymap cannot be read");
            return false;
        }
        // The server's live state tells which layout group is active; if it cannot be read, group
        // 0 is used.
        xkb_state* serverState = xkb_x11_state_new_from_device(keymap, conn_, device_);
        const xkb_layout_index_t group =
            serverState != nullptr ? xkb_state_serialize_layout(serverState, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
        if (serverState != nullptr)
            xkb_state_unref(serverState);

        // The keys that select the levels, in the active group.
        xkb_mod_mask_t shiftMask = 0;
        xkb_mod_mask_t altGrMask = 0;
        // X keycodes lie within 8 to 255, and the clamp also keeps the uint8_t casts below
        // lossless.
        const xkb_keycode_t minKey = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap));
        const xkb_keycode_t maxKey = std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap));
        for (xkb_keycode_t kc = minKey; kc <= maxKey; ++kc) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, kc, group, 0, &syms) < 1)
                continue;
            // The scan goes upwards, so the lowest keycode with each symbol is kept.
            if (!shiftKey_ && syms[0] == XKB_KEY_Shift_L) {
                shiftKey_ = static_cast<uint8_t>(kc);
                shiftMask = depressedMask(keymap, kc);
            } else if (!altGrKey_ && syms[0] == XKB_KEY_ISO_Level3_Shift) {
                altGrKey_ = static_cast<uint8_t>(kc);
                altGrMask = depressedMask(keymap, kc);
            }
        }

        // One modifier combination to try: record is what callers get in Key::levels, mods is the
        // keymap's own mask for it. It is not usable when the layout lacks a key it needs.
        struct Level
        {
            uint32_t record;
            xkb_mod_mask_t mods;
            bool usable;
        };
        // The order sets the preference, as the first entry for a character stays. On a US layout
        // "a" is filed in the plain pass and "A" on the same key in the Shift pass, with 0x200.
        const Level levels[] = {{kPlain, 0, true},
                                {kShift, shiftMask, shiftMask != 0},
                                {kAltGr, altGrMask, altGrMask != 0},
                                {kShiftAltGr, shiftMask | altGrMask, shiftMask != 0 && altGrMask != 0}};
        xkb_state* state = xkb_state_new(keymap);
        for (const Level& level : levels) {
            if (!level.usable)
                continue;
            // The modifiers go in as held down and the group as the locked layout, so the symbols
            // match the active group.
            xkb_state_update_mask(state, level.mods, 0, 0, 0, 0, group);
            for (xkb_keycode_t kc = minKey; kc <= maxKey; ++kc) {
                const uint32_t cp = xkb_keysym_to_utf32(xkb_state_key_get_one_sym(state, kc));
                // Keys without a character, such as the arrows, give 0. The range test must come
                // before the table is indexed, and characters above U+FFFF get no entry.
                if (cp == 0 || cp > 0xFFFF || charToKey_[cp] != kNoKey)
                    continue;
                charToKey_[cp] = static_cast<uint16_t>(kc);
                charToMod_[cp] = level.record;
            }
        }
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        return true;
    }

    xcb_connection_t* conn_;
    xkb_context* ctx_;
    const int32_t device_;
    const uint8_t baseEvent_;
    std::vector<uint16_t> charToKey_;
    std::vector<uint32_t> charToMod_;
    std::optional<uint8_t> shiftKey_;
    std::optional<uint8_t> altGrKey_;
    bool dirty_ = true;
    bool valid_ = false;
    // Counts attempts, as build() raises it before it can fail.
    int builds_ = 0;
};

} // namespace

std::unique_ptr<KeyboardLayout> KeyboardLayout::open(const std::string& display)
{
    xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect() returns an object even when the connection fails, so the error call is the
    // real test and the object still has to be released.
    if (conn == nullptr || xcb_connection_has_error(conn) != 0) {
        if (conn != nullptr)
            xcb_disconnect(conn);
        VLOG_WARN("keyboard layout: cannot open the X display");
        return nullptr;
    }
    uint8_t baseEvent = 0;
    // This must precede the other xkb_x11 calls. It also yields the event code that refresh()
    // compares against.
    if (xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &baseEvent,
                                    nullptr) != 1) {
        VLOG_WARN("keyboard layout: the X server has no usable XKB");
        xcb_disconnect(conn);
        return nullptr;
    }
    const int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // Until the layout object takes over, each early return has to release whatever was acquired
    // so far.
    if (device < 0 || ctx == nullptr) {
        if (ctx != nullptr)
            xkb_context_unref(ctx);
        xcb_disconnect(conn);
        return nullptr;
    }
    return std::make_unique<XkbKeyboardLayout>(conn, ctx, device, baseEvent);
}
