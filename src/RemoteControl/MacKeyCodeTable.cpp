#include "RemoteControl/MacKeyCodeTable.h"

#include <array>

namespace {

// Linux input event codes (linux/input-event-codes.h) by macOS virtual key code; 0 = no key.
constexpr std::array<uint16_t, 128> kEvdevByMacKey = [] {
    std::array<uint16_t, 128> t{};
    t[0] = 30;    // A
    t[1] = 31;    // S
    t[2] = 32;    // D
    t[3] = 33;    // F
    t[4] = 35;    // H
    t[5] = 34;    // G
    t[6] = 44;    // Z
    t[7] = 45;    // X
    t[8] = 46;    // C
    t[9] = 47;    // V
    t[10] = 86;   // ISO section: the key beside left shift
    t[11] = 48;   // B
    t[12] = 16;   // Q
    t[13] = 17;   // W
    t[14] = 18;   // E
    t[15] = 19;   // R
    t[16] = 21;   // Y
    t[17] = 20;   // T
    t[18] = 2;    // 1
    t[19] = 3;    // 2
    t[20] = 4;    // 3
    t[21] = 5;    // 4
    t[22] = 7;    // 6
    t[23] = 6;    // 5
    t[24] = 13;   // =
    t[25] = 10;   // 9
    t[26] = 8;    // 7
    t[27] = 12;   // -
    t[28] = 9;    // 8
    t[29] = 11;   // 0
    t[30] = 27;   // ]
    t[31] = 24;   // O
    t[32] = 22;   // U
    t[33] = 26;   // [
    t[34] = 23;   // I
    t[35] = 25;   // P
    t[36] = 28;   // Return
    t[37] = 38;   // L
    t[38] = 36;   // J
    t[39] = 40;   // '
    t[40] = 37;   // K
    t[41] = 39;   // ;
    t[42] = 43;   // backslash
    t[43] = 51;   // ,
    t[44] = 53;   // /
    t[45] = 49;   // N
    t[46] = 50;   // M
    t[47] = 52;   // .
    t[48] = 15;   // Tab
    t[49] = 57;   // Space
    t[50] = 41;   // `
    t[51] = 14;   // Delete (backspace)
    t[52] = 28;   // Enter of old keyboards: Return
    t[53] = 1;    // Escape
    t[54] = 126;  // right Command
    t[55] = 125;  // Command
    t[56] = 42;   // Shift
    t[57] = 58;   // Caps Lock
    t[58] = 56;   // Option
    t[59] = 29;   // Control
    t[60] = 54;   // right Shift
    t[61] = 100;  // right Option
    t[62] = 97;   // right Control
    t[64] = 187;  // F17
    t[65] = 83;   // keypad .
    t[67] = 55;   // keypad *
    t[69] = 78;   // keypad +
    t[71] = 69;   // keypad Clear: Num Lock sits there
    t[72] = 115;  // volume up
    t[73] = 114;  // volume down
    t[74] = 113;  // mute
    t[75] = 98;   // keypad /
    t[76] = 96;   // keypad Enter
    t[78] = 74;   // keypad -
    t[79] = 188;  // F18
    t[80] = 189;  // F19
    t[81] = 117;  // keypad =
    t[82] = 82;   // keypad 0
    t[83] = 79;   // keypad 1
    t[84] = 80;   // keypad 2
    t[85] = 81;   // keypad 3
    t[86] = 75;   // keypad 4
    t[87] = 76;   // keypad 5
    t[88] = 77;   // keypad 6
    t[89] = 71;   // keypad 7
    t[90] = 190;  // F20
    t[91] = 72;   // keypad 8
    t[92] = 73;   // keypad 9
    t[93] = 124;  // JIS yen
    t[94] = 89;   // JIS underscore (ro)
    t[95] = 95;   // JIS keypad comma
    t[96] = 63;   // F5
    t[97] = 64;   // F6
    t[98] = 65;   // F7
    t[99] = 61;   // F3
    t[100] = 66;  // F8
    t[101] = 67;  // F9
    t[102] = 94;  // JIS eisu (muhenkan)
    t[103] = 87;  // F11
    t[104] = 93;  // JIS kana (katakana/hiragana)
    t[105] = 183; // F13
    t[106] = 186; // F16
    t[107] = 184; // F14
    t[109] = 68;  // F10
    t[110] = 127; // context menu
    t[111] = 88;  // F12
    t[113] = 185; // F15
    t[114] = 110; // Help sits where Insert is
    t[115] = 102; // Home
    t[116] = 104; // Page Up
    t[117] = 111; // forward Delete
    t[118] = 62;  // F4
    t[119] = 107; // End
    t[120] = 60;  // F2
    t[121] = 109; // Page Down
    t[122] = 59;  // F1
    t[123] = 105; // left
    t[124] = 106; // right
    t[125] = 108; // down
    t[126] = 103; // up
    return t;
}();

} // namespace

std::optional<uint8_t> MacKeyCodeTable::xKeycode(uint32_t macVirtualKey)
{
    if (macVirtualKey >= kEvdevByMacKey.size() || kEvdevByMacKey[macVirtualKey] == 0)
        return std::nullopt;
    const uint32_t x = kEvdevByMacKey[macVirtualKey] + 8u;
    if (x > 255)
        return std::nullopt;
    return static_cast<uint8_t>(x);
}
