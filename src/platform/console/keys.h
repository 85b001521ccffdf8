// The 16-bit key codes the platform reports.
//
// Characters 0x20..0xFF (code page 437) are their own code.  Everything else is one of the named codes
// below.  The scheme: 0x1xx editing and cursor keys, 0x2xx Ctrl-letter (0x200 + upper-case letter),
// 0x4xx Alt-letter or digit (0x400 + upper-case character), 0x8xx F1..F12, 0xAxx Ctrl-F, 0xCxx Alt-F,
// 0xExx Shift-F.  Ctrl-Left and Ctrl-Right had no code in the scheme; they take the two free places
// beside Ctrl-PgUp (0x11D, 0x11E).
//
// The other modified keys of the cursor block (Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del) are
// keys of their own too, so that nothing takes them for the plain key: with Ctrl, when they have no Ctrl
// code above, the key's code + 0x200 (Ctrl-Up 0x306, Ctrl-Del 0x310); with Alt, the code they have without
// Alt + 0x400 (Alt-Up 0x506, Ctrl-Alt-Up 0x706, Ctrl-Alt-End 0x51F).  No screen uses them: they beep.
// Shift leaves these keys as they are, as on a PC.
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

constexpr Key F(int n) {
    return static_cast<Key>(0x800 + n);
}  // F1..F12
constexpr Key ShiftF(int n) {
    return static_cast<Key>(0xE00 + n);
}  // Shift-F1..Shift-F12
constexpr Key CtrlF(int n) {
    return static_cast<Key>(0xA00 + n);
}  // Ctrl-F1..Ctrl-F12
constexpr Key AltF(int n) {
    return static_cast<Key>(0xC00 + n);
}  // Alt-F1..Alt-F12
constexpr Key Ctrl(char upper) {
    return static_cast<Key>(0x200 + static_cast<unsigned char>(upper));
}
constexpr Key Alt(char upper) {
    return static_cast<Key>(0x400 + static_cast<unsigned char>(upper));
}

inline constexpr Key F1 = F(1);
inline constexpr Key F9 = F(9);
inline constexpr Key F10 = F(10);
inline constexpr Key ShiftF1 = ShiftF(1);
inline constexpr Key CtrlBackslash = Ctrl('\\');  // 0x25C
inline constexpr Key CtrlQ = Ctrl('Q');

constexpr bool is_character(Key k) {
    return k >= 0x20 && k <= 0xFF;
}

// The cursor block: the keys whose modified forms are keys of their own.
constexpr bool is_cursor_key(Key k) {
    constexpr Key kBlock[] = {Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del};
    for (Key b : kBlock) {
        if (b == k) return true;
    }
    return false;
}

// The code of a key pressed with Ctrl: the named Ctrl codes (Enter, Esc, Home, End, PgUp, PgDn, Left,
// Right), the other keys of the cursor block + 0x200; any other key is itself.
constexpr Key with_ctrl(Key k) {
    constexpr Key kWithCtrl[][2] = {{Enter, CtrlEnter}, {Esc, CtrlEsc},    {Home, CtrlHome},
                                    {End, CtrlEnd},     {PgUp, CtrlPgUp},  {PgDn, CtrlPgDn},
                                    {Left, CtrlLeft},   {Right, CtrlRight}};
    for (const auto& pair : kWithCtrl) {
        if (pair[0] == k) return pair[1];
    }
    if (is_cursor_key(k)) return static_cast<Key>(k + 0x200);
    return k;
}

inline constexpr Key CtrlUp = with_ctrl(Up);      // 0x306
inline constexpr Key CtrlDown = with_ctrl(Down);  // 0x30D

// The code of a key of the cursor block (plain or with Ctrl) pressed with Alt as well: + 0x400.  Any other
// key is itself (Alt-Enter and Alt-Esc are the decoder's business, Alt-letters have codes of their own).
constexpr Key with_alt(Key k) {
    constexpr Key kBlock[] = {Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del};
    for (Key b : kBlock) {
        if (k == b || k == with_ctrl(b)) return static_cast<Key>(k + 0x400);
    }
    return k;
}

inline constexpr Key AltUp = with_alt(Up);        // 0x506
inline constexpr Key AltDown = with_alt(Down);    // 0x50D
inline constexpr Key AltLeft = with_alt(Left);    // 0x509
inline constexpr Key AltRight = with_alt(Right);  // 0x50A

}  // namespace homeinv::keys
