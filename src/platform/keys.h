// The 16-bit key codes the platform reports.
//
// Characters 0x20..0xFF (code page 437) are their own code.  Everything else is one of the named codes
// below.  The scheme: 0x1xx editing and cursor keys, 0x2xx Ctrl-letter (0x200 + upper-case letter),
// 0x4xx Alt-letter or digit (0x400 + upper-case character), 0x8xx F1..F12, 0xAxx Ctrl-F, 0xCxx Alt-F,
// 0xExx Shift-F.  Ctrl-Left and Ctrl-Right had no code in the scheme; they take the two free places
// beside Ctrl-PgUp (0x11D, 0x11E).
#pragma once

#include <cstdint>

namespace homeinv::keys {

using Key = std::uint16_t;

inline constexpr Key Esc = 0x100;
inline constexpr Key Enter = 0x101;
inline constexpr Key Backspace = 0x102;
inline constexpr Key Tab = 0x103;
inline constexpr Key KeypadStar = 0x104;
inline constexpr Key Home = 0x105;
inline constexpr Key Up = 0x106;
inline constexpr Key PgUp = 0x107;
inline constexpr Key Left = 0x109;
inline constexpr Key Right = 0x10A;
inline constexpr Key End = 0x10C;
inline constexpr Key Down = 0x10D;
inline constexpr Key PgDn = 0x10E;
inline constexpr Key Ins = 0x10F;
inline constexpr Key Del = 0x110;
inline constexpr Key ShiftTab = 0x114;
inline constexpr Key CtrlEsc = 0x117;
inline constexpr Key CtrlEnter = 0x118;
inline constexpr Key CtrlHome = 0x11B;
inline constexpr Key CtrlPgUp = 0x11C;
inline constexpr Key CtrlLeft = 0x11D;
inline constexpr Key CtrlRight = 0x11E;
inline constexpr Key CtrlEnd = 0x11F;
inline constexpr Key CtrlPgDn = 0x120;

constexpr Key F(int n) { return static_cast<Key>(0x800 + n); }       // F1..F12
constexpr Key ShiftF(int n) { return static_cast<Key>(0xE00 + n); }  // Shift-F1..Shift-F12
constexpr Key CtrlF(int n) { return static_cast<Key>(0xA00 + n); }   // Ctrl-F1..Ctrl-F12
constexpr Key AltF(int n) { return static_cast<Key>(0xC00 + n); }    // Alt-F1..Alt-F12
constexpr Key Ctrl(char upper) { return static_cast<Key>(0x200 + static_cast<unsigned char>(upper)); }
constexpr Key Alt(char upper) { return static_cast<Key>(0x400 + static_cast<unsigned char>(upper)); }

inline constexpr Key F1 = F(1);
inline constexpr Key F9 = F(9);
inline constexpr Key F10 = F(10);
inline constexpr Key ShiftF1 = ShiftF(1);
inline constexpr Key CtrlBackslash = Ctrl('\\');  // 0x25C
inline constexpr Key CtrlQ = Ctrl('Q');

constexpr bool is_character(Key k) { return k >= 0x20 && k <= 0xFF; }

// The code of a key pressed with Ctrl, for the keys that have one (Enter, Esc, Home, End, PgUp, PgDn,
// Left, Right); any other key is itself.
constexpr Key with_ctrl(Key k) {
    constexpr Key kWithCtrl[][2] = {{Enter, CtrlEnter}, {Esc, CtrlEsc},   {Home, CtrlHome}, {End, CtrlEnd},
                                    {PgUp, CtrlPgUp},   {PgDn, CtrlPgDn}, {Left, CtrlLeft}, {Right, CtrlRight}};
    for (const auto& pair : kWithCtrl) {
        if (pair[0] == k) return pair[1];
    }
    return k;
}

}  // namespace homeinv::keys
