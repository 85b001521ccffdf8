/*
 * Checks how a KeyDecoder turns terminal bytes into key, break, refused and reply events. Bytes go
 * in through feed, expire plays the Esc timeout running out, and next hands out the events, which
 * most tests turn into text with show and compare as strings. One table of sequences is decoded
 * whole and again a byte at a time, and random streams are cut at random places, since the way
 * reads are split must not change the keys. Other tests take one decoder through several steps,
 * because a held ESC, an awaited reply and an open paste last from one feed to the next. The last
 * two check the parsing of the timeout setting and need no decoder.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace homeinv {
namespace {

using namespace keys;
using Events = std::vector<KeyEvent>;

// Lets the expected lists name bare codes: K(Up), K('a'), or a byte value such as K(0x82), which
// is what a typed e-acute decodes to.
KeyEvent K(Key k) {
    return KeyEvent::of(k);
}
// Ctrl-C gives this event instead of a key, whether it comes as the byte 03 or as a sequence such
// as ESC [ 99 ; 5 u. Inside a paste the byte 03 is dropped like other controls and gives no break.
const KeyEvent kBreak{KeyEvent::Type::Break};
// Stands for input that has no key: a character without a byte or invalid UTF-8. A paste that lost
// something gives it once, at its end, however much was dropped.
const KeyEvent kRefused{KeyEvent::Type::Refused};

// Takes events until next returns an empty optional, so a second drain of the same decoder sees
// only newer events. It does not run the timeout: where the input may end in a held ESC, expire
// has to be called first.
Events drain(KeyDecoder& d) {
    Events out;
    while (auto e = d.next()) out.push_back(*e);
    return out;
}

// All of it in one read, then the Esc timeout.
Events decode_whole(std::string_view bytes, KeyDecoderOptions options = {}) {
    KeyDecoder d(options);
    d.feed(bytes);
    // Without this a lone ESC would stay held and its row would give no event. It also settles
    // what was cut off: half a UTF-8 character becomes kRefused, and an unfinished sequence such
    // as ESC [ 1 ; is dropped.
    d.expire();
    return drain(d);
}

// One byte per read (all within the timeout), then the Esc timeout.
Events decode_bytewise(std::string_view bytes, KeyDecoderOptions options = {}) {
    KeyDecoder d(options);
    // The view points at the loop variable, which changes on the next turn, so feed has to take
    // the byte over before it returns and may not keep the view.
    for (char c : bytes) d.feed(std::string_view(&c, 1));
    d.expire();
    return drain(d);
}

// Writes events as text so that a failed comparison prints two readable lists; 'a' followed by
// Ctrl-C becomes "061 break ". No events give an empty string. The kind of a reply is not written,
// so a test that depends on it checks the reply field itself.
std::string show(const Events& events) {
    std::string s;
    // The longest text is a reply with two numbers of 11 characters each, as for -2147483648: 6 +
    // 11 + 1 + 11 + 2 = 31 characters, and the terminating null fills the 32nd.
    char buf[32];
    for (const auto& e : events) {
        switch (e.type) {
            case KeyEvent::Type::Key:
                // Three hex digits hold the codes above one byte too: Ctrl-Z, 0x25A, prints as
                // 25A, and Enter, a carriage return, lines up with it as long as its code is
                // padded.
                std::snprintf(buf, sizeof buf, "%03X ", e.key);
                break;
            case KeyEvent::Type::Break:
                std::snprintf(buf, sizeof buf, "break ");
                break;
            case KeyEvent::Type::Refused:
                std::snprintf(buf, sizeof buf, "refused ");
                break;
            case KeyEvent::Type::Reply:
                std::snprintf(buf, sizeof buf, "reply(%d,%d) ", e.value, e.value2);
                break;
        }
        s += buf;
    }
    return s;
}

// One row of the table. The first two fields only label a failure; the bytes are fed and the
// events compared, order included.
struct Case {
    const char* terminal;  // where the bytes come from
    const char* key;       // what was pressed
    // A view made from a plain literal stops at the first null byte, so the Ctrl-Space row gives
    // its length of 1 explicitly; otherwise it would feed nothing and still pass.
    std::string_view bytes;
    // An empty list means that the bytes are dropped without any event. In the sequences the
    // modifier number is 1 plus Shift 1, Alt 2, Ctrl 4, Caps Lock 64 and Num Lock 128. So ESC [ 1
    // ; 133 A is 1 + 4 + 128, Ctrl with Num Lock, and must give CtrlUp just as modifier 5 does.
    Events expected;
};

// clang-format off
const std::vector<Case> kCases = {
    // Plain keys.
    {"any", "Enter", "\r", {K(Enter)}},
    {"any", "Tab", "\t", {K(Tab)}},
    {"any", "Backspace", "\x7f", {K(Backspace)}},
    {"xterm", "Ctrl-Backspace", "\x08", {K(Backspace)}},
    {"any", "letters", "aZ9 ~", {K('a'), K('Z'), K('9'), K(' '), K('~')}},
    {"xterm", "Up Down Right Left", "\x1b[A\x1b[B\x1b[C\x1b[D", {K(Up), K(Down), K(Right), K(Left)}},
    {"xterm", "Home End", "\x1b[H\x1b[F", {K(Home), K(End)}},
    {"xterm DECCKM", "Up Home End", "\x1bOA\x1bOH\x1bOF", {K(Up), K(Home), K(End)}},
    {"xterm", "Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {K(Ins), K(Del), K(PgUp), K(PgDn)}},
    {"xterm", "F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {K(F(1)), K(F(2)), K(F(3)), K(F(4))}},
    {"xterm", "F5-F8", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {K(F(5)), K(F(6)), K(F(7)), K(F(8))}},
    {"xterm", "F9-F12", "\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {K(F(9)), K(F(10)), K(F(11)), K(F(12))}},
    {"xterm", "Shift-Tab", "\x1b[Z", {K(ShiftTab)}},
    {"tmux/screen/Linux", "Home End", "\x1b[1~\x1b[4~", {K(Home), K(End)}},
    {"urxvt", "Home End", "\x1b[7~\x1b[8~", {K(Home), K(End)}},
    {"urxvt", "F1 F4", "\x1b[11~\x1b[14~", {K(F(1)), K(F(4))}},
    {"urxvt", "F2", "\x1b[12~", {K(F(2))}},
    {"Linux console", "F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {K(F(1)), K(F(2)), K(F(3)), K(F(4)), K(F(5))}},
    {"Linux console", "Shift-Tab", "\x1b\t", {K(ShiftTab)}},
    {"kitty", "F3", "\x1b[13~", {K(F(3))}},

    // Control characters.
    {"any", "Ctrl-A Ctrl-Q Ctrl-S Ctrl-Z", "\x01\x11\x13\x1a", {K(Ctrl('A')), K(CtrlQ), K(Ctrl('S')), K(0x25A)}},
    {"tmux", "keypad Enter outside application mode (a lone LF)", "\n", {K(Enter)}},
    {"any", "Ctrl-\\", "\x1c", {K(CtrlBackslash)}},
    {"any", "Ctrl-C", "\x03", {kBreak}},
    {"any", "Ctrl-Space", std::string_view("\0", 1), {}},

    // Modified cursor and function keys.
    {"xterm", "Ctrl-Home Ctrl-End", "\x1b[1;5H\x1b[1;5F", {K(CtrlHome), K(CtrlEnd)}},
    {"xterm", "Ctrl-PgUp Ctrl-PgDn", "\x1b[5;5~\x1b[6;5~", {K(CtrlPgUp), K(CtrlPgDn)}},
    {"xterm", "Ctrl-Left Ctrl-Right", "\x1b[1;5D\x1b[1;5C", {K(CtrlLeft), K(CtrlRight)}},
    {"xterm", "Shift-Up Shift-Home: the plain keys", "\x1b[1;2A\x1b[1;2H", {K(Up), K(Home)}},
    {"xterm", "Ctrl-Up Ctrl-Down", "\x1b[1;5A\x1b[1;5B", {K(CtrlUp), K(CtrlDown)}},
    {"xterm", "Ctrl-Ins Ctrl-Del", "\x1b[2;5~\x1b[3;5~", {K(with_ctrl(Ins)), K(with_ctrl(Del))}},
    {"xterm", "Alt-Up Alt-Down Alt-Left Alt-Right", "\x1b[1;3A\x1b[1;3B\x1b[1;3D\x1b[1;3C",
     {K(AltUp), K(AltDown), K(AltLeft), K(AltRight)}},
    {"xterm", "Alt-PgDn Alt-Home Alt-Del", "\x1b[6;3~\x1b[1;3H\x1b[3;3~",
     {K(with_alt(PgDn)), K(with_alt(Home)), K(with_alt(Del))}},
    {"xterm", "Ctrl-Alt-Up Ctrl-Alt-End", "\x1b[1;7A\x1b[1;7F", {K(with_alt(CtrlUp)), K(with_alt(CtrlEnd))}},
    {"xterm", "Ctrl-Shift-Up", "\x1b[1;6A", {K(CtrlUp)}},
    {"xterm", "Ctrl-Shift-Home", "\x1b[1;6H", {K(CtrlHome)}},
    {"xterm", "Shift-F1 Shift-F5", "\x1b[1;2P\x1b[15;2~", {K(ShiftF(1)), K(ShiftF(5))}},
    {"xterm", "Ctrl-F1 Ctrl-F10", "\x1b[1;5P\x1b[21;5~", {K(CtrlF(1)), K(CtrlF(10))}},
    {"xterm", "Alt-F1 Alt-F12", "\x1b[1;3P\x1b[24;3~", {K(AltF(1)), K(AltF(12))}},
    {"xterm", "Shift-F3 (no CPR awaited)", "\x1b[1;2R", {K(ShiftF(3))}},
    {"xterm", "Ctrl-Shift-F1: no code", "\x1b[1;6P", {}},
    {"Konsole", "Shift-F1 Ctrl-F1 Alt-F2", "\x1bO2P\x1bO5P\x1bO3Q", {K(ShiftF(1)), K(CtrlF(1)), K(AltF(2))}},
    {"Konsole", "Shift-Enter", "\x1bOM", {K(Enter)}},
    {"urxvt", "Ctrl-Home Ctrl-End Ctrl-PgUp", "\x1b[7^\x1b[8^\x1b[5^", {K(CtrlHome), K(CtrlEnd), K(CtrlPgUp)}},
    {"urxvt", "Ctrl-Left Ctrl-Right", "\x1bOd\x1bOc", {K(CtrlLeft), K(CtrlRight)}},
    {"urxvt", "Ctrl-Up Ctrl-Down", "\x1bOa\x1bOb", {K(CtrlUp), K(CtrlDown)}},
    {"urxvt", "Ctrl-Shift-Home Ctrl-Shift-PgDn", "\x1b[7@\x1b[6@", {K(CtrlHome), K(CtrlPgDn)}},
    {"urxvt", "Shift-F3 Shift-F10", "\x1b[25~\x1b[34~", {K(ShiftF(3)), K(ShiftF(10))}},
    {"urxvt", "Shift-F4 to Shift-F9", "\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~",
     {K(ShiftF(4)), K(ShiftF(5)), K(ShiftF(6)), K(ShiftF(7)), K(ShiftF(8)), K(ShiftF(9))}},
    {"urxvt", "Shift-F11 Shift-F12", "\x1b[23$\x1b[24$", {K(ShiftF(11)), K(ShiftF(12))}},
    {"urxvt", "Ctrl-F1 Ctrl-F12", "\x1b[11^\x1b[24^", {K(CtrlF(1)), K(CtrlF(12))}},
    {"urxvt", "Alt-F1 (ESC ESC seq)", "\x1b\x1b[11~", {K(AltF(1))}},
    {"urxvt", "Alt-Up", "\x1b\x1b[A", {K(AltUp)}},
    {"urxvt", "Shift-Ins", "\x1b[2$", {K(Ins)}},

    // Alt.
    {"VTE/xterm 1036", "Alt-a Alt-Z Alt-1", "\x1b" "a\x1bZ\x1b" "1", {K(Alt('A')), K(Alt('Z')), K(Alt('1'))}},
    {"VTE", "Alt-Enter (Ctrl-Enter)", "\x1b\r", {K(CtrlEnter)}},
    {"VTE", "Alt-Esc (Ctrl-Esc)", "\x1b\x1b", {K(CtrlEsc)}},
    {"urxvt", "Alt-* (keypad *)", "\x1b*", {K(KeypadStar)}},
    {"VTE", "Alt-comma: no code", "\x1b,", {K(',')}},
    {"VTE", "Alt-Backspace Alt-Ctrl-A", "\x1b\x7f\x1b\x01", {K(Backspace), K(Ctrl('A'))}},
    {"VTE", "Alt-e-acute", "\x1b\xc3\xa9", {K(0x82)}},
    {"any", "Esc alone", "\x1b", {K(Esc)}},
    {"any", "ESC [ alone is Alt-[", "\x1b[", {K('[')}},

    // xterm modifyOtherKeys 2, and tmux 3.3a extended keys (CSI u form).
    {"xterm mok", "Ctrl-Enter", "\x1b[27;5;13~", {K(CtrlEnter)}},
    {"xterm mok", "Shift-Enter", "\x1b[27;2;13~", {K(Enter)}},
    {"xterm mok", "Ctrl-Tab", "\x1b[27;5;9~", {K(Tab)}},
    {"xterm mok", "Ctrl-Esc", "\x1b[27;5;27~", {K(CtrlEsc)}},
    {"xterm mok", "Shift-Space", "\x1b[27;2;32~", {K(' ')}},
    {"xterm mok", "Shift-a", "\x1b[27;2;65~", {K('A')}},
    {"xterm mok", "Ctrl-a Alt-a", "\x1b[27;5;97~\x1b[27;3;97~", {K(Ctrl('A')), K(Alt('A'))}},
    {"xterm mok", "Ctrl-\\", "\x1b[27;5;92~", {K(CtrlBackslash)}},
    {"xterm mok", "Ctrl-c", "\x1b[27;5;99~", {kBreak}},
    {"xterm mok", "Ctrl-i Ctrl-m Ctrl-h Ctrl-[", "\x1b[27;5;105~\x1b[27;5;109~\x1b[27;5;104~\x1b[27;5;91~",
     {K(Tab), K(Enter), K(Backspace), K(Esc)}},
    {"xterm mok", "Alt-* (Shift+Alt)", "\x1b[27;4;42~", {K(KeypadStar)}},
    {"xterm mok", "Ctrl-1: no code", "\x1b[27;5;49~", {K('1')}},
    {"tmux 3.3a", "C-Escape C-Enter", "\x1b[27;5u\x1b[13;5u", {K(CtrlEsc), K(CtrlEnter)}},
    {"tmux 3.3a", "C-Tab S-Space S-Enter", "\x1b[9;5u\x1b[32;2u\x1b[13;2u", {K(Tab), K(' '), K(Enter)}},

    // kitty protocol, flag 1.
    {"kitty", "Esc", "\x1b[27u", {K(Esc)}},
    {"kitty", "Ctrl-Esc Ctrl-Enter", "\x1b[27;5u\x1b[13;5u", {K(CtrlEsc), K(CtrlEnter)}},
    {"kitty", "Alt-Enter", "\x1b[13;3u", {K(CtrlEnter)}},
    {"kitty", "Alt-a Ctrl-a Ctrl-Shift-a", "\x1b[97;3u\x1b[97;5u\x1b[97;6u", {K(Alt('A')), K(Ctrl('A')), K(Ctrl('A'))}},
    {"kitty", "Ctrl-c", "\x1b[99;5u", {kBreak}},
    {"kitty", "press event explicit", "\x1b[97;5:1u", {K(Ctrl('A'))}},
    {"kitty", "repeat and release ignored", "\x1b[97;5:2u\x1b[97;5:3u", {}},
    {"kitty", "shifted key", "\x1b[97:65;2u", {K('A')}},
    {"kitty", "text field", "\x1b[97;;97u", {K('a')}},
    {"kitty", "Alt-e-acute", "\x1b[233;3u", {K(0x82)}},
    {"kitty", "keypad * 5 Enter", "\x1b[57411u\x1b[57404u\x1b[57414u", {K(KeypadStar), K('5'), K(Enter)}},
    {"kitty", "keypad Home, Ctrl-keypad PgUp", "\x1b[57423u\x1b[57421;5u", {K(Home), K(CtrlPgUp)}},
    {"kitty", "Ctrl-Up and Alt-Down with Num Lock on", "\x1b[1;133A\x1b[1;131B", {K(CtrlUp), K(AltDown)}},
    {"kitty", "keypad 0-9", "\x1b[57399u\x1b[57400u\x1b[57401u\x1b[57402u\x1b[57403u\x1b[57404u\x1b[57405u"
     "\x1b[57406u\x1b[57407u\x1b[57408u",
     {K('0'), K('1'), K('2'), K('3'), K('4'), K('5'), K('6'), K('7'), K('8'), K('9')}},
    {"kitty", "keypad . / - + = ,", "\x1b[57409u\x1b[57410u\x1b[57412u\x1b[57413u\x1b[57415u\x1b[57416u",
     {K('.'), K('/'), K('-'), K('+'), K('='), K(',')}},
    {"kitty", "keypad arrows", "\x1b[57417u\x1b[57418u\x1b[57419u\x1b[57420u", {K(Left), K(Right), K(Up), K(Down)}},
    {"kitty", "keypad PgDn End Ins Del", "\x1b[57422u\x1b[57424u\x1b[57425u\x1b[57426u",
     {K(PgDn), K(End), K(Ins), K(Del)}},
    {"kitty", "modifier and lock keys", "\x1b[57441;2u\x1b[57358u", {}},
    {"kitty", "Shift-F3", "\x1b[13;2~", {K(ShiftF(3))}},

    // kitty protocol, flags 1 + 4 + 8 + 16: every key as an escape, with its alternate keys and its text.
    {"kitty 29", "a Shift-a, Caps Lock a", "\x1b[97;;97u\x1b[97:65;2;65u\x1b[97;65;65u", {K('a'), K('A'), K('A')}},
    {"kitty 29", "Enter Tab Backspace Esc Space", "\x1b[13u\x1b[9u\x1b[127u\x1b[27u\x1b[32;;32u",
     {K(Enter), K(Tab), K(Backspace), K(Esc), K(' ')}},
    {"kitty 29", "Enter with Num Lock on", "\x1b[13;129u", {K(Enter)}},
    {"kitty 29", "keypad * + Enter 1 (Num Lock on)", "\x1b[57411;;42u\x1b[57413;;43u\x1b[57414u\x1b[57400;129;49u",
     {K(KeypadStar), K('+'), K(Enter), K('1')}},
    {"kitty 29", "Alt-* (Alt+Shift+8, the shifted key reported)", "\x1b[57443u\x1b[57441;3u\x1b[56:42;4u",
     {K(KeypadStar)}},
    {"kitty 29", "e-acute typed", "\x1b[233;;233u", {K(0x82)}},
    {"kitty 29", "Ctrl-c", "\x1b[99;5u", {kBreak}},
    {"screen, tmux, xterm, VTE", "application keypad * + - Enter", "\x1bOj\x1bOk\x1bOm\x1bOM",
     {K(KeypadStar), K('+'), K('-'), K(Enter)}},
    {"xterm", "application keypad , . / =", "\x1bOl\x1bOn\x1bOo\x1bOX", {K(','), K('.'), K('/'), K('=')}},
    {"xterm", "application keypad 0-9", "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
     {K('0'), K('1'), K('2'), K('3'), K('4'), K('5'), K('6'), K('7'), K('8'), K('9')}},

    // Text.
    {"any", "UTF-8 C-cedilla, box corner", "\xc3\x87\xe2\x95\x94", {K(0x80), K(0xC9)}},
    {"any", "no-break space", "\xc2\xa0", {K(0xFF)}},
    {"any", "euro sign: no byte", "\xe2\x82\xac", {kRefused}},
    {"any", "smiley glyph is not typed", "\xe2\x98\xba", {kRefused}},
    {"any", "invalid UTF-8", "\xff" "a\xc3(", {kRefused, K('a'), kRefused, K('(')}},
    {"any", "truncated UTF-8 at the timeout", "a\xe2\x95", {K('a'), kRefused}},
    {"any", "keys in one read", "ab\x1b[Ac", {K('a'), K('b'), K(Up), K('c')}},

    // Bracketed paste.
    // Inside a paste, line breaks and other controls are no keys: they are dropped, with one beep for the
    // paste at its end, as for characters that have no byte.
    {"xterm", "paste", "\x1b[200~ab c\xc3\xa9\x1b[201~\x1b[A", {K('a'), K('b'), K(' '), K('c'), K(0x82), K(Up)}},
    {"xterm", "paste of lines", "\x1b[200~ab\r\n\tc\r\x1b[201~\r", {K('a'), K('b'), K('c'), kRefused, K(Enter)}},
    {"xterm", "paste with Esc, a break and characters without a byte",
     "\x1b[200~\x1bx\xe2\x82\xac\x03y\xe2\x82\xac\x1b[201~", {K('x'), K('y'), kRefused}},

    // Unknown sequences are dropped whole; what follows survives.
    {"any", "unknown final", "\x1b[1;5Xq", {K('q')}},
    {"any", "unawaited DA1 and kitty flags replies", "\x1b[?62;22c\x1b[?1uq", {K('q')}},
    {"any", "mouse report", "\x1b[<0;12;5Mq", {K('q')}},
    {"any", "intermediate byte", "\x1b[0 qq", {K('q')}},
    {"any", "incomplete at the timeout", "q\x1b[1;", {K('q')}},
    {"any", "sequence cut by a control", "\x1b[1;\rq", {K(Enter), K('q')}},
    {"any", "over-long sequence", "\x1b[11111111111111111111111111111111111111111111111111111111111111111111111111~q",
     {K('q')}},
    {"any", "cursor key with a count", "\x1b[5Aq", {K('q')}},
};
// clang-format on

TEST(KeyDecoder, SequencesOfEachTerminal) {
    // A row added to kCases is run by this test and by the next one, so its expected events must
    // hold for both ways of reading.
    for (const auto& c : kCases) {
        EXPECT_EQ(show(decode_whole(c.bytes)), show(c.expected)) << c.terminal << ": " << c.key;
    }
}

TEST(KeyDecoder, ByteAtATimeGivesTheSameKeys) {
    // No timeout runs between the bytes. ESC [ 1 ; 5 H arrives in six reads and must still be the
    // single key CtrlHome, so the decoder has to hold the ESC and the unfinished sequence across
    // calls of feed.
    for (const auto& c : kCases) {
        EXPECT_EQ(show(decode_bytewise(c.bytes)), show(c.expected)) << c.terminal << ": " << c.key;
    }
}

// One decoder goes through four cases in turn. Each drain must leave it with no events and no held
// bytes, or the next case would start with leftovers.
TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    d.feed("\x1b");
    // The ESC may still be the Esc key, the first half of an Alt chord or the start of a sequence,
    // so there is no event yet, while holding shows that bytes are waiting for more input or for
    // expire.
    EXPECT_FALSE(d.has_event());
    EXPECT_TRUE(d.holding());
    d.feed("x");  // within the timeout: Alt-x
    EXPECT_EQ(show(drain(d)), show({K(Alt('X'))}));
    EXPECT_FALSE(d.holding());

    d.feed("\x1b");
    d.expire();  // the timeout ran out: Esc; what comes later is a key of its own
    d.feed("x");
    EXPECT_EQ(show(drain(d)), show({K(Esc), K('x')}));

    d.feed("\x1b\x1b");  // Alt-Esc, or the start of urxvt's Alt + sequence
    EXPECT_FALSE(d.has_event());
    d.expire();
    EXPECT_EQ(show(drain(d)), show({K(CtrlEsc)}));

    d.feed("\x1b[1;5");  // a sequence split across reads
    EXPECT_FALSE(d.has_event());
    // The final byte completes the sequence, so CtrlHome is ready at once and no expire is needed.
    d.feed("H");
    EXPECT_EQ(show(drain(d)), show({K(CtrlHome)}));
}

// A row without labels, for decoders that are not in their default state; the expected events
// themselves name the row when it fails.
struct Decoded {
    std::string_view bytes;
    Events expected;
};

// Each case decodes as expected in one read and a byte at a time, on a decoder set up by `setup`.
void expect_decoded(const std::vector<Decoded>& cases, KeyDecoderOptions options,
                    const std::function<void(KeyDecoder&)>& setup) {
    for (const auto& c : cases) {
        for (bool bytewise : {false, true}) {
            // Each run gets a new decoder, so that neither a held byte nor a changed mode passes
            // from one row to the next.
            KeyDecoder d(options);
            // Has to come before the first byte, because a mode set here decides how an ESC is
            // read.
            setup(d);
            if (bytewise) {
                for (char ch : c.bytes) d.feed(std::string_view(&ch, 1));
            } else {
                d.feed(c.bytes);
            }
            // Rows that end in a bare ESC, such as ESC ESC, give their last key only once the
            // timeout has run out.
            d.expire();
            EXPECT_EQ(show(drain(d)), show(c.expected)) << show(c.expected) << (bytewise ? " bytewise" : "");
        }
    }
}

// Under the default options kCases expects ESC CR to be CtrlEnter, ESC ESC to be CtrlEsc and ESC *
// to be KeypadStar. With alt_fallbacks off, the ESC becomes a key of its own and the next byte
// another. Alt with a letter has its own code, so ESC a stays one key.
TEST(KeyDecoder, FallbacksSwitchedOffGiveTwoKeys) {
    KeyDecoderOptions off;
    off.alt_fallbacks = false;
    expect_decoded(
        {
            {"\x1b\r", {K(Esc), K(Enter)}},
            {"\x1b\x1b", {K(Esc), K(Esc)}},
            {"\x1b*", {K(Esc), K('*')}},
            {"\x1b[13;3u", {K(Enter)}},  // kitty's Alt-Enter: the modifier has no code
            {"\x1b[27;5u\x1b"
             "a",
             {K(CtrlEsc), K(Alt('A'))}},  // real Ctrl keys and Alt letters unaffected
        },
        off, [](KeyDecoder&) {});
}

// Once the terminal has said that it reports Esc, Alt and Ctrl keys as sequences of their own (kitty's
// flags, xterm's modifyOtherKeys 2), a bare ESC is only ever the Esc key: Esc and the key after it, read
// together, are two keys, not an Alt chord.
TEST(KeyDecoder, ABareEscIsEscWhereTheKeysAreDisambiguated) {
    // The options are the defaults, so alt_fallbacks is still on, and yet ESC CR gives two keys:
    // the disambiguated mode goes first for a bare ESC. A chord that comes as a sequence still
    // uses the fallback: ESC [ 27 ; 3 ; 13 ~ is Alt-Enter, modifier 3 being 1 + 2, and gives
    // CtrlEnter.
    expect_decoded(
        {
            {"\x1b\r", {K(Esc), K(Enter)}},
            {"\x1b\x1b", {K(Esc), K(Esc)}},
            {"\x1b*", {K(Esc), K('*')}},
            {"\x1bx", {K(Esc), K('x')}},
            {"\x1b", {K(Esc)}},
            {"\x1b[A\x1bOj", {K(Up), K(KeypadStar)}},                   // sequences are sequences still
            {"\x1b[13;5u\x1b[27;3;13~", {K(CtrlEnter), K(CtrlEnter)}},  // and the chords come as sequences
        },
        {}, [](KeyDecoder& d) { d.set_keys_disambiguated(true); });
}

// ESC [ 1 ; 2 R is both a cursor report for row 1, column 2 and xterm's Shift-F3, so only
// await_reply can tell them apart. A wait is used up by the reply that answers it; the same form
// afterwards is a key again.
TEST(KeyDecoder, RepliesAreTakenOnlyWhileAwaited) {
    KeyDecoder d;
    d.await_reply(Reply::CursorPosition);
    d.feed("\x1b[12;40R");
    auto e = d.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, KeyEvent::Type::Reply);
    EXPECT_EQ(e->reply, Reply::CursorPosition);
    EXPECT_EQ(e->value, 12);
    EXPECT_EQ(e->value2, 40);
    d.feed("\x1b[1;2R");  // no longer awaited: xterm's Shift-F3
    EXPECT_EQ(show(drain(d)), show({K(ShiftF(3))}));

    // Two different replies may be awaited together. The second call must not cancel the first,
    // and the answers come out in the order of their bytes.
    d.await_reply(Reply::KittyKeyboardFlags);
    d.await_reply(Reply::DeviceAttributes);
    d.feed("\x1b[?1u\x1b[?62;22c");
    auto flags = d.next();
    auto da = d.next();
    // Has to be an ASSERT, since the lines below dereference both optionals.
    ASSERT_TRUE(flags && da);
    EXPECT_EQ(flags->reply, Reply::KittyKeyboardFlags);
    EXPECT_EQ(flags->value, 1);
    EXPECT_EQ(da->reply, Reply::DeviceAttributes);
    // The value is the first parameter of the answer, 62; the 22 after it is not looked at here.
    EXPECT_EQ(da->value, 62);

    d.await_reply(Reply::ModifyOtherKeys);
    d.feed("\x1b[>4;2m");
    auto mok = d.next();
    ASSERT_TRUE(mok);
    EXPECT_EQ(mok->reply, Reply::ModifyOtherKeys);
    // In this answer the 4 names the modifyOtherKeys resource and the 2 is its setting, so the
    // value comes from the second parameter.
    EXPECT_EQ(mok->value, 2);
    d.feed("\x1b[>4;2m");  // not awaited: dropped
    EXPECT_FALSE(d.has_event());

    d.await_reply(Reply::CursorPosition);
    // Cancels a wait whose answer never came. Otherwise the next Shift-F3 would be taken for a
    // cursor position and the key lost.
    d.forget_replies();
    d.feed("\x1b[1;2R");
    EXPECT_EQ(show(drain(d)), show({K(ShiftF(3))}));
}

// The cursor style, asked with DECRQSS (DCS $ q SP q ST): the answer DCS 1 $ r Ps SP q ST gives it, and
// DCS 0 $ r ST says that the terminal does not know the question.  While none is awaited, ESC P is Alt-P.
TEST(KeyDecoder, CursorStyleReplies) {
    // The expected events are already text made by show, so that replies and typed keys fit in one
    // column.
    struct Answer {
        const char* terminal;
        std::string_view bytes;
        std::string expected;
    };
    // The arguments are the type, no key, the kind of reply and its value. The value is the style
    // number from the answer, or -1 when the terminal does not know the question.
    const auto style = [](int v) {
        return show({KeyEvent{KeyEvent::Type::Reply, 0, Reply::CursorStyle, v}});
    };
    // While the answer is awaited, ESC P may open a string or be Alt-P, and the byte after it
    // settles which. In these rows 1, 0 and > open a string, while x, Enter and Esc leave Alt-P
    // followed by their own key. A string that is not the answer is swallowed up to its ST, so of
    // the row with > only the x behind it remains.
    const Answer cases[] = {
        {"xterm, steady block", "\x1bP1$r2 q\x1b\\", style(2)},
        {"xterm, steady underline", "\x1bP1$r4 q\x1b\\", style(4)},
        {"kitty, its configured cursor", "\x1bP1$r1 q\x1b\\", style(1)},
        {"VTE", "\x1bP1$r0 q\x1b\\", style(0)},
        {"a terminal that does not know the question", "\x1bP0$r\x1b\\", style(-1)},
        {"another string, dropped", "\x1bP>|xterm(379)\x1b\\x", show({K('x')})},
        {"Alt-P typed meanwhile", "\x1bP", show({K(Alt('P'))})},
        {"Alt-P and a letter", "\x1bPx", show({K(Alt('P')), K('x')})},
        {"Alt-P and Enter", "\x1bP\r", show({K(Alt('P')), K(Enter)})},
        {"Alt-P and Esc", "\x1bP\x1b", show({K(Alt('P')), K(Esc)})},
        {"a cut answer, dropped", "\x1bP1$r2 ", ""},
    };
    for (const Answer& c : cases) {
        for (bool bytewise : {false, true}) {
            // A new decoder for each run, because the wait is used up by the answer and must be
            // set again.
            KeyDecoder d;
            d.await_reply(Reply::CursorStyle);
            if (bytewise) {
                for (char b : c.bytes) d.feed(std::string_view(&b, 1));
            } else {
                d.feed(c.bytes);
            }
            // Settles the rows that stop early: ESC P alone becomes Alt-P, and the cut answer is
            // dropped without an event.
            d.expire();
            EXPECT_EQ(show(drain(d)), c.expected) << c.terminal << (bytewise ? ", a byte at a time" : "");
            // After the timeout not even a half-read string may be held, or the keys typed next
            // would be swallowed as part of it.
            EXPECT_FALSE(d.holding()) << c.terminal;
        }
    }
    KeyDecoder d;  // not awaited
    d.feed("\x1bP");
    d.expire();
    EXPECT_EQ(show(drain(d)), show({K(Alt('P'))}));
}

// The timeout settles held bytes but leaves the paste open; here only the marker ESC [ 201 ~
// closes it. The Down sequence in the same read as the marker must decode as a normal key again.
TEST(KeyDecoder, PasteSplitAcrossReadsAndTimeouts) {
    KeyDecoder d;
    d.feed("\x1b[200~ab");
    d.expire();  // a pause inside a paste does not end it
    d.feed("\x1b[20");
    d.expire();  // a cut end marker is dropped; still pasting
    EXPECT_TRUE(d.in_paste());
    d.feed("c\x1b[201~\x1b[B");
    EXPECT_FALSE(d.in_paste());
    // There is no kRefused in the list: the dropped half of an end marker does not count as lost
    // text.
    EXPECT_EQ(show(drain(d)), show({K('a'), K('b'), K('c'), K(Down)}));
}

// A paste is taken up to kMaxPaste characters; the rest is dropped with one beep.  Taking keys one by one
// from a paste of a megabyte, with the break test the console makes before each, stays linear.
TEST(KeyDecoder, APasteIsTakenUpToItsLimitAndInLinearTime) {
    KeyDecoder d;
    // 1 << 20 is 1,048,576 letters. kMaxPaste has to stay below that, or nothing would be cut off
    // and the single kRefused expected below would not come.
    const std::string paste = "\x1b[200~" + std::string(1 << 20, 'a') + "\x1b[201~";
    std::size_t keys = 0;
    int refused = 0;
    // With a marker of 6 bytes at each end there are 1,048,588 bytes, so 257 reads; substr
    // shortens the last one to 12 bytes, six letters and the end marker.
    for (std::size_t at = 0; at < paste.size(); at += 4096) {
        d.feed(std::string_view(paste).substr(at, 4096));
        for (;;) {
            // The paste holds no Ctrl-C, so this must be false each time. It runs before every
            // key, so if it walked the whole queue the cost would grow with the square of the
            // number of waiting keys.
            EXPECT_FALSE(d.take_breaks());
            const auto e = d.next();
            if (!e) break;
            if (e->type == KeyEvent::Type::Refused) {
                ++refused;
            } else {
                // Stops at the first wrong key; an EXPECT could report the same failure for
                // thousands of letters.
                ASSERT_EQ(show({*e}), show({K('a')}));
                ++keys;
            }
        }
    }
    EXPECT_FALSE(d.in_paste());
    EXPECT_EQ(keys, kMaxPaste);
    // One event for the whole cut-off rest, not one for each dropped letter.
    EXPECT_EQ(refused, 1);
    // The same decoder is used again, so this also shows that the count starts afresh with each
    // paste. A kRefused would make the number of events kMaxPaste + 1.
    d.feed("\x1b[200~" + std::string(kMaxPaste, 'b') + "\x1b[201~");  // up to the limit: no beep
    EXPECT_EQ(drain(d).size(), kMaxPaste);
}

// A paste whose end never comes is ended by the console after kPasteTimeout without input: what follows
// is typed again, so Esc works.
TEST(KeyDecoder, APasteWithoutItsEndIsEndedByTheConsole) {
    KeyDecoder d;
    d.feed("\x1b[200~ab\r");
    EXPECT_TRUE(d.in_paste());
    // Closes the paste as its end marker would, including the kRefused that is due for the Enter
    // dropped inside it.
    d.end_paste();
    EXPECT_FALSE(d.in_paste());
    d.feed("\x1b");
    // Without the timeout here, the ESC and the Enter fed next would be read together as Alt-Enter
    // and give CtrlEnter instead of two keys.
    d.expire();
    d.feed("\r");
    EXPECT_EQ(show(drain(d)), show({K('a'), K('b'), kRefused, K(Esc), K(Enter)}));
}

// Random streams of terminal-like bytes: split at random places, they decode exactly as in one read.
TEST(KeyDecoder, RandomSplitsDecodeAsOneRead) {
    // Each run takes a new seed, and a failure prints it through the trace. To repeat a failed
    // run, put that number here in place of the random_device call.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Characters that build sequences are repeated to make them more likely: three each of ESC, [
    // and the semicolon. The literal is split before "a" because a hex escape takes every hex
    // digit that follows, so \x09 and a would run together. The null byte is added separately, as
    // a string made from a literal ends at the first null. UTF-8 bytes are drawn singly, so broken
    // characters come up too.
    const std::string alphabet = std::string(
                                     "\x1b\x1b\x1b[[[OO;;;0123456789~~u^$@ABCDHFPQRSZjkm:?<\r\x03\x7f\x09"
                                     "a*\xc3\xa9\xe2\x82\xac\x95\x94\xff") +
                                 std::string(1, '\0');
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // From 0 to 39 bytes; an empty stream must give no events either way.
        const int len = static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) bytes += alphabet[rng() % alphabet.size()];
        // About one round in four begins inside a paste, where other rules hold for controls and
        // sequences.
        if (rng() % 4 == 0) bytes = "\x1b[200~" + bytes;

        // The reference is the decoder itself, reading everything at once. This test shows only
        // that splitting changes nothing; which keys are right is settled by kCases.
        const Events whole = decode_whole(bytes);
        KeyDecoder d;
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            // Pieces of 1 to 5 bytes. substr shortens the last one, and pos may then pass the end,
            // which the loop condition catches before substr is called again.
            const std::size_t n = 1 + rng() % 5;
            d.feed(std::string_view(bytes).substr(pos, n));
            pos += n;
        }
        // Runs once, after the last piece, as in decode_whole. Between pieces it would change the
        // meaning: ESC and x with a timeout between them are two keys, without it Alt-x.
        d.expire();
        ASSERT_EQ(show(drain(d)), show(whole)) << "round " << round;
        EXPECT_FALSE(d.holding());
    }
}

// parse_esc_timeout reports no error: null, empty and unusable text all give the default. Null is
// what getenv returns for an unset variable. A plain 0 is a setting of its own and must not be
// taken for a missing one.
TEST(KeyDecoder, EscTimeoutSetting) {
    EXPECT_EQ(parse_esc_timeout(nullptr), kDefaultEscTimeout);
    EXPECT_EQ(parse_esc_timeout(""), kDefaultEscTimeout);
    EXPECT_EQ(parse_esc_timeout("100"), std::chrono::milliseconds(100));
    EXPECT_EQ(parse_esc_timeout("0"), std::chrono::milliseconds(0));
    EXPECT_EQ(parse_esc_timeout("10ms"), kDefaultEscTimeout);
    EXPECT_EQ(parse_esc_timeout("-5"), kDefaultEscTimeout);
    EXPECT_EQ(parse_esc_timeout("999999"), kDefaultEscTimeout);
}

// The one reading of the option and the environment variable: whole milliseconds from 0 to 10000.
TEST(KeyDecoder, EscTimeoutSettingRange) {
    using std::chrono::milliseconds;
    // An expected nullopt means that the text is refused as a whole, with no partial reading of
    // its digits.
    struct Setting {
        std::string_view text;
        std::optional<milliseconds> expected;
    };
    // Only digits are accepted, so -0 is refused though its value is in range, and so are
    // surrounding blanks. Leading zeros are allowed and stay decimal: 007 is 7. The 23-digit
    // number does not fit in 64 bits and must be refused, not wrapped round into the range.
    const Setting cases[] = {
        {"0", milliseconds(0)},  // the lower end
        {"1", milliseconds(1)},
        {"25", milliseconds(25)},
        {"007", milliseconds(7)},
        {"5001", milliseconds(5001)},
        {"9999", milliseconds(9999)},
        {"10000", milliseconds(10000)},  // the upper end
        {"10001", std::nullopt},         // past it
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},  // below the lower end
        {"-0", std::nullopt},
        {"+5", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"10ms", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Setting& c : cases) {
        // Each text goes through both functions, which must agree. For 10001 this one gives
        // nullopt and parse_esc_timeout gives kDefaultEscTimeout; for 10000 both give 10000
        // milliseconds.
        EXPECT_EQ(esc_timeout_setting(c.text), c.expected) << "'" << c.text << "'";
        // Where the setting is not one, the environment variable leaves the default.
        EXPECT_EQ(parse_esc_timeout(std::string(c.text).c_str()), c.expected.value_or(kDefaultEscTimeout))
            << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace homeinv
