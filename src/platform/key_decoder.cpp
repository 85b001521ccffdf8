/*
 * Turns the raw bytes a terminal sends into key, break, refused and reply events for the
 * application. Bytes gathered by feed() go through run(), which calls decode_one() at the front of
 * the buffer until it is empty or holds only an unfinished sequence; expire() runs the same loop
 * but forces a decision on that remainder. The decoders for escape, CSI, SS3, UTF-8 and paste
 * input reduce what they read to a character or a named key plus modifiers, and emit_char() and
 * emit_named() map that to a code from keys.h. Paste mode, skipping mode and the counts of awaited
 * replies last from one call to the next, so a sequence may be split anywhere between feeds.
 * Events queue in order until next() takes them.
 */
#include "platform/key_decoder.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/cp437.h"

namespace homeinv {

namespace {

// A CSI or SS3 sequence longer than this is not a key: it is skipped up to its final byte.
constexpr std::size_t kMaxSequence = 64;

// decode_paste compares this both ways: the input starting with the whole marker ends the paste,
// and the marker starting with the input means more bytes are needed.
constexpr std::string_view kPasteEnd = "\x1b[201~";

// Kitty's private-use code points for the keypad (the protocol's "functional key" table).
constexpr int kKittyKp0 = 57399;
constexpr int kKittyKpDecimal = 57409;
constexpr int kKittyKpDivide = 57410;
constexpr int kKittyKpMultiply = 57411;
constexpr int kKittyKpSubtract = 57412;
constexpr int kKittyKpAdd = 57413;
constexpr int kKittyKpEnter = 57414;
constexpr int kKittyKpEqual = 57415;
constexpr int kKittyKpSeparator = 57416;
// The ten codes from here must stay in the order of kp_nav in emit_code, which is indexed by the
// distance from this one.
constexpr int kKittyKpLeft = 57417;  // then right, up, down, page up, page down, home, end, insert, delete

// Parameters of a CSI sequence: up to 8 fields of up to 4 colon-separated numbers; -1 where empty.
struct Params {
    // The first index is the semicolon field, the second the colon part. "97:65;2" gives field[0]
    // = {97, 65, -1, -1} and field[1] = {2, -1, -1, -1}.
    std::array<std::array<int, 4>, 8> field{};
    // Number of semicolon fields, 0 for empty text and -1 for text that is not a list of numbers.
    // Callers must test for -1 before they use the fields.
    int count = 0;

    explicit Params(std::string_view text) {
        for (auto& f : field) f.fill(-1);
        if (text.empty()) return;
        int fi = 0, si = 0;
        count = 1;
        for (char c : text) {
            if (c == ';') {
                // Fields after the eighth are ignored and count stays at 8, which keeps the index
                // inside the array.
                if (++fi >= 8) break;
                si = 0;
                count = fi + 1;
            } else if (c == ':') {
                if (++si >= 4) si = 3;
            } else if (c >= '0' && c <= '9') {
                int& v = field[static_cast<std::size_t>(fi)][static_cast<std::size_t>(si)];
                // The first digit replaces the -1 of an empty number, so "0" reads as 0 and stays
                // distinct from an absent value.
                if (v < 0) v = 0;
                // The bound stops a long run of digits from overflowing: 9999999 can still grow to
                // 99999999, and digits after that are dropped.
                if (v < 10'000'000) v = v * 10 + (c - '0');
            } else {
                count = -1;  // not a key report (private characters in the middle)
                return;
            }
        }
    }
    int get(int f, int sub = 0) const {
        // Only the field number is checked; f must not be negative and sub must be 0 to 3. A field
        // that was not sent reads as -1, the same as an empty one.
        if (f >= 8) return -1;
        return field[static_cast<std::size_t>(f)][static_cast<std::size_t>(sub)];
    }
};

}  // namespace

// Accepts a whole decimal number of milliseconds from 0 to 5000. Anything else gives the default
// rather than an error: "50" is 50 ms, while "50ms", "-1" and "6000" fall back.
std::chrono::milliseconds parse_esc_timeout(const char* text) {
    if (text == nullptr || *text == '\0') return kDefaultEscTimeout;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old value
    // would make a good number look bad.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > 5000) return kDefaultEscTimeout;
    return std::chrono::milliseconds(v);
}

std::chrono::milliseconds esc_timeout_from_environment() {
    return parse_esc_timeout(std::getenv("HOMEINV_ESC_TIMEOUT"));
}

KeyDecoder::KeyDecoder(KeyDecoderOptions options) : options_(options) {}

// Must be called for a query before its answer is fed in, since interpret_csi reports an answer
// only while one of that kind is awaited. The kinds are counted, so two queries allow two answers.
void KeyDecoder::await_reply(Reply kind) {
    ++awaited_[static_cast<int>(kind)];
}

// After this a late answer is no longer reported as a Reply; one in the cursor position form is
// then read as a key sequence.
void KeyDecoder::forget_replies() {
    for (int& n : awaited_) n = 0;
}

// Uses up one awaited answer of this kind. Call it only once the sequence is known to match,
// because a true result cannot be undone.
bool KeyDecoder::take_reply(Reply kind) {
    int& n = awaited_[static_cast<int>(kind)];
    if (n == 0) return false;
    --n;
    return true;
}

std::optional<KeyEvent> KeyDecoder::next() {
    if (events_.empty()) return std::nullopt;
    KeyEvent e = events_.front();
    events_.pop_front();
    return e;
}

// Removes every queued Break and tells whether there was one; the other events keep their order.
bool KeyDecoder::take_breaks() {
    const auto before = events_.size();
    std::erase_if(events_, [](const KeyEvent& e) { return e.type == KeyEvent::Type::Break; });
    return events_.size() != before;
}

// Decodes as much as is certain. An unfinished sequence stays in buf_ and is joined to the bytes
// of the next call.
void KeyDecoder::feed(std::string_view bytes) {
    buf_.append(bytes);
    run(false);
}

// For the caller to use when no more bytes have come within the Esc timeout; the decoder keeps no
// clock itself. A lone ESC then becomes the Esc key, and an unfinished sequence is settled or
// dropped.
void KeyDecoder::expire() {
    run(true);
}

void KeyDecoder::run(bool at_timeout) {
    // A view into buf_, so nothing called from the loop may change buf_; the consumed bytes are
    // erased only after it.
    std::string_view s = buf_;
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Skipping outlives the call, so the rest of an overlong sequence is swallowed even when
        // it arrives in later feeds. The final byte, 0x40 to 0x7E, is swallowed with it.
        if (skipping_) {
            const auto c = static_cast<unsigned char>(s[pos]);
            if (c < 0x20 || c == 0x7F) {
                skipping_ = false;  // a control ends the damaged sequence; it is decoded as itself
            } else {
                ++pos;
                if (c >= 0x40 && c <= 0x7E) skipping_ = false;
            }
            continue;
        }
        std::size_t n = decode_one(s.substr(pos), at_timeout);
        // Zero means that more bytes are needed. The decoders return it only when at_timeout is
        // false; with it true they must consume at least one byte, or the remainder would stay
        // stuck in the buffer.
        if (n == 0) break;
        pos += n;
    }
    buf_.erase(0, pos);
}

std::size_t KeyDecoder::decode_one(std::string_view s, bool at_timeout) {
    // Paste comes first, so that pasted control bytes and escapes are not taken for keys or for
    // the break.
    if (paste_) return decode_paste(s, at_timeout);
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == 0x1B) return decode_escape(s, at_timeout);
    if (b < 0x20 || b == 0x7F) {
        emit_control_byte(b);
        return 1;
    }
    if (b < 0x80) {
        emit_key(b);
        return 1;
    }
    return decode_utf8_char(s, at_timeout, false);
}

// The single control bytes: Ctrl-letter, except the four that are keys of their own on a PC keyboard
// (Ctrl-H Backspace, Ctrl-I Tab, Ctrl-M Enter, Ctrl-[ Esc) and Ctrl-C, which is the break.
void KeyDecoder::emit_control_byte(unsigned char b) {
    switch (b) {
        case 0x00:
            return;  // Ctrl-Space / Ctrl-@: no code
        case 0x03:
            emit(KeyEvent{KeyEvent::Type::Break});
            return;
        case 0x08:
        case 0x7F:
            emit_key(keys::Backspace);
            return;
        case 0x09:
            emit_key(keys::Tab);
            return;
        case 0x0D:
            emit_key(keys::Enter);
            return;
        case 0x1B:
            emit_key(keys::Esc);
            return;
        default:
            // 0x11 becomes 'Q' and so the code 0x251; 0x1C becomes the backslash and 0x25C.
            emit_key(keys::Ctrl(static_cast<char>(0x40 + b)));  // 01-1A letters, 1C-1F \ ] ^ _
    }
}

// Decodes one character from the front of s. Bytes that form no character give a single Refused
// event for the length decode_utf8 reports; a character cut off at the timeout gives one for all
// that is left.
std::size_t KeyDecoder::decode_utf8_char(std::string_view s, bool at_timeout, bool alt) {
    std::size_t len = 0;
    auto cp = decode_utf8(s, &len);
    if (!cp) {
        if (len == 0) {  // a valid beginning: wait for the rest
            if (!at_timeout) return 0;
            len = s.size();
        }
        emit(KeyEvent{KeyEvent::Type::Refused});
        return len;
    }
    Mods m;
    m.alt = alt;
    emit_char(*cp, m);
    return len;
}

// Decides what an ESC introduces from the byte after it. A lone ESC is ambiguous, as it may be the
// Esc key or the first byte of a sequence, so it waits for the timeout.
std::size_t KeyDecoder::decode_escape(std::string_view s, bool at_timeout) {
    if (s.size() == 1) {
        if (!at_timeout) return 0;
        emit_key(keys::Esc);
        return 1;
    }
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == '[') return decode_csi(s, 2, at_timeout, false);
    if (c == 'O') return decode_ss3(s, 2, at_timeout, false);
    if (c == 0x1B) {
        if (!options_.alt_fallbacks) {
            emit_key(keys::Esc);  // two Esc presses
            // Only the first ESC is consumed. The second is decoded afresh and may itself begin a
            // sequence, as in Esc followed by a cursor key.
            return 1;
        }
        // Two ESC bytes may still be the start of an Alt sequence, so the third byte or the
        // timeout decides.
        if (s.size() == 2 && !at_timeout) return 0;
        if (s.size() > 2 && s[2] == '[') return decode_csi(s, 3, at_timeout, true);  // urxvt: Alt + sequence
        if (s.size() > 2 && s[2] == 'O') return decode_ss3(s, 3, at_timeout, true);
        emit_key(keys::CtrlEsc);  // Alt-Esc stands in for Ctrl-Esc
        return 2;
    }
    if (c == '\r' || c == '*') {
        if (!options_.alt_fallbacks) {
            emit_key(keys::Esc);
            // The CR or star stays in the buffer and is decoded next as a key of its own.
            return 1;
        }
        emit_key(c == '\r' ? keys::CtrlEnter : keys::KeypadStar);
        return 2;
    }
    if (c == 0x09) {  // the Linux console's Shift-Tab (terminfo kcbt=\E^I)
        emit_key(keys::ShiftTab);
        return 2;
    }
    if (c < 0x20 || c == 0x7F) {  // Alt + a control: the control alone
        emit_control_byte(c);
        return 2;
    }
    if (c < 0x80) {
        Mods m;
        m.alt = true;
        // ESC a arrives here as 'a' with Alt, and emit_char makes it 0x441. A character with no
        // Alt code comes out as itself.
        emit_char(c, m);
        return 2;
    }
    std::size_t n = decode_utf8_char(s.substr(1), at_timeout, true);
    // The ESC is counted only when the character was complete. Zero is passed on unchanged, so
    // that both stay buffered together.
    return n == 0 ? 0 : n + 1;
}

// Finds the end of a CSI sequence and hands its parameters to interpret_csi. `start` is the index
// just past the '[', 2 normally and 3 when a second ESC stood in front, in which case `alt` is
// set.
std::size_t KeyDecoder::decode_csi(std::string_view s, std::size_t start, bool at_timeout, bool alt) {
    std::size_t i = start;
    if (i == s.size()) {
        if (!at_timeout) return 0;
        Mods m;
        m.alt = true;
        emit_char('[', m);  // ESC [ and nothing more: Alt-[
        return i;
    }
    if (s[i] == '[') {  // Linux console F1..F5: CSI [ A .. CSI [ E
        if (i + 1 == s.size()) return at_timeout ? s.size() : 0;
        const char c = s[i + 1];
        if (c >= 'A' && c <= 'E') {
            Mods m;
            m.alt = alt;
            emit_named(Named::F1, c - 'A' + 1, m);
            return i + 2;
        }
        // A control byte is left to be decoded as itself; any other unknown byte is dropped with
        // the sequence.
        return static_cast<unsigned char>(c) < 0x20 ? i + 1 : i + 2;
    }
    char prefix = 0;
    // A private prefix marks terminal reports rather than keys; interpret_csi treats '?'
    // separately and ignores the other three.
    if (s[i] == '<' || s[i] == '=' || s[i] == '>' || s[i] == '?') prefix = s[i++];
    const std::size_t params_start = i;
    bool intermediate = false;
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Must come before the test for intermediate bytes, whose range includes '$'. With a
        // prefix the '$' remains an intermediate, so such a report is read to its real final byte
        // and dropped.
        if (c == '$' && prefix == 0 && !intermediate) {  // urxvt's Shift suffix
            interpret_csi(prefix, s.substr(params_start, i - params_start), '$', alt);
            return i + 1;
        }
        if (c >= 0x30 && c <= 0x3F) {
            if (i - params_start >= kMaxSequence) {
                // The bytes so far are consumed and run() discards the rest, so the tail of an
                // overlong sequence does not turn into typed characters.
                skipping_ = true;
                return i;
            }
            continue;
        }
        if (c >= 0x20 && c <= 0x2F) {
            intermediate = true;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            // No key uses an intermediate byte, so such a sequence is consumed without an event.
            if (!intermediate) interpret_csi(prefix, s.substr(params_start, i - params_start), c, alt);
            return i + 1;
        }
        return i;  // a control or a non-ASCII byte inside: the sequence is abandoned, the byte kept
    }
    return at_timeout ? s.size() : 0;  // incomplete: wait, or drop it whole
}

// Handles ESC O and one letter, with optional numbers between them. The last number given is the
// modifier: both ESC O 5 P and ESC O 1 ; 5 P are Ctrl-F1.
std::size_t KeyDecoder::decode_ss3(std::string_view s, std::size_t start, bool at_timeout, bool alt) {
    std::size_t i = start;
    if (i == s.size()) {
        if (!at_timeout) return 0;
        Mods m;
        m.alt = true;
        emit_char('O', m);  // ESC O and nothing more: Alt-O
        return i;
    }
    int mod = 1;
    int num = -1;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
        if (s[i] == ';') {
            num = -1;
        } else {
            num = (num < 0 ? 0 : num * 10) + (s[i] - '0');
            // Keeps the number small enough that further digits cannot overflow it.
            if (num > 1000) num = 1000;
            mod = num;
        }
        if (++i - start > 16) return i;
    }
    if (i == s.size()) return at_timeout ? s.size() : 0;
    const auto c = static_cast<unsigned char>(s[i]);
    // Not a possible final byte. It is left in the buffer to be decoded as itself; if numbers came
    // before it, they are dropped.
    if (c < 0x40 || c > 0x7E) {
        if (i == start) {  // ESC O then a control: Alt-O, then the control
            Mods m;
            m.alt = true;
            emit_char('O', m);
        }
        return i;
    }
    Mods m = mods_of(mod);
    m.alt = m.alt || alt;
    // Cursor keys, Home, End and F1 to F4 share their letters with CSI; what is left for the
    // switch is the keypad and urxvt's own letters.
    if (emit_letter_key(c, m)) return i + 1;
    switch (c) {
        case 'M':
            emit_named(Named::Enter, 0, m);
            break;  // keypad Enter
        case 'j':
            emit_named(Named::KeypadStar, 0, m);
            break;
        case 'k':
            emit_char('+', m);
            break;
        case 'm':
            emit_char('-', m);
            break;
        case 'l':
            emit_char(',', m);
            break;
        case 'n':
            emit_char('.', m);
            break;
        case 'o':
            emit_char('/', m);
            break;
        case 'X':
            emit_char('=', m);
            break;
        case 'a':  // urxvt Ctrl-cursor keys
        case 'b':
        case 'c':
        case 'd': {
            m.ctrl = true;
            // In the order of the letters a to d. Only Left and Right have a Ctrl code; Up and
            // Down come out plain.
            static constexpr Named arrows[] = {Named::Up, Named::Down, Named::Right, Named::Left};
            emit_named(arrows[c - 'a'], 0, m);
            break;
        }
        default:
            // 'p' is keypad 0, so 's' gives '3'. Other letters are consumed without an event.
            if (c >= 'p' && c <= 'y') emit_char(static_cast<char32_t>('0' + (c - 'p')), m);  // keypad digits
            break;
    }
    return i + 1;
}

// The wire value is one more than a bit set: 6 is 5 + 1, bits 1 and 4, hence Shift and Ctrl. An
// absent parameter (-1) or 0 counts as 1, no modifier.
KeyDecoder::Mods KeyDecoder::mods_of(int m) {
    Mods mods;
    if (m < 1) m = 1;
    const int bits = m - 1;
    mods.shift = (bits & 1) != 0;
    mods.alt = (bits & 2) != 0 || (bits & 32) != 0;  // Meta counts as Alt
    mods.ctrl = (bits & 4) != 0;
    return mods;
}

// Gives meaning to a complete CSI sequence; decode_csi has already settled its length, so
// returning early here just ignores it.
void KeyDecoder::interpret_csi(char prefix, std::string_view text, char final_byte, bool alt) {
    const Params p(text);
    if (p.count < 0) return;
    if (prefix == '?') {
        if (final_byte == 'c' && take_reply(Reply::DeviceAttributes))
            emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::DeviceAttributes, p.get(0)});
        if (final_byte == 'u' && take_reply(Reply::KittyKeyboardFlags))
            emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::KittyKeyboardFlags, p.get(0)});
        // Nothing with '?' is a key, so a report that was not awaited ends here without an event.
        return;
    }
    if (prefix != 0) return;
    // A cursor position report looks like F3 with a modifier: CSI 1 ; 5 R may be row 1, column 5
    // or Ctrl-F3. It is a reply only while one is awaited.
    if (final_byte == 'R' && p.count == 2 && take_reply(Reply::CursorPosition)) {
        emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::CursorPosition, p.get(0), p.get(1)});
        return;
    }
    Mods m = mods_of(p.get(1));
    m.alt = m.alt || alt;
    // -1 when the sequence has no number, as in CSI A.
    const int n = p.get(0);
    switch (final_byte) {
        case '^':
            m.ctrl = true;
            break;  // urxvt suffixes: ^ Ctrl, $ Shift, @ Ctrl+Shift
        case '$':
            m.shift = true;
            break;
        case '@':
            m.ctrl = true;
            m.shift = true;
            break;
        default:
            break;
    }
    switch (final_byte) {
        case '~':
        case '^':
        case '$':
        case '@': {
            if (final_byte == '~' && n == 200) {
                // From the next byte on decode_one sends everything to decode_paste, until the end
                // marker clears this.
                paste_ = true;
                return;
            }
            if (final_byte == '~' && n == 27) {  // xterm modifyOtherKeys: CSI 27 ; m ; code ~
                // CSI 27 ; 5 ; 13 ~ is code 13 with Ctrl, which emit_char turns into CtrlEnter.
                const int code = p.get(2);
                if (code >= 0) emit_code(code, -1, -1, m);
                return;
            }
            switch (n) {
                case 1:
                case 7:
                    emit_named(Named::Home, 0, m);
                    return;
                case 2:
                    emit_named(Named::Ins, 0, m);
                    return;
                case 3:
                    emit_named(Named::Del, 0, m);
                    return;
                case 4:
                case 8:
                    emit_named(Named::End, 0, m);
                    return;
                case 5:
                    emit_named(Named::PgUp, 0, m);
                    return;
                case 6:
                    emit_named(Named::PgDn, 0, m);
                    return;
                default:
                    break;
            }
            // The numbering has gaps, hence the separate offsets: 15 is F5, 17 is F6, 23 is F11,
            // 25 is Shift-F3 and 31 is Shift-F7. A number in a gap leaves f at 0 and gives no
            // event.
            int f = 0;
            if (n >= 11 && n <= 15)
                f = n - 10;  // F1..F5
            else if (n >= 17 && n <= 21)
                f = n - 11;  // F6..F10
            else if (n == 23 || n == 24)
                f = n - 12;  // F11, F12
            else if (n == 25 || n == 26)
                f = n - 22, m.shift = true;  // urxvt Shift-F3, F4
            else if (n == 28 || n == 29)
                f = n - 23, m.shift = true;  // Shift-F5, F6
            else if (n >= 31 && n <= 34)
                f = n - 24, m.shift = true;  // Shift-F7..F10
            if (f != 0) emit_named(Named::F1, f, m);
            return;
        }
        case 'u': {  // kitty, and xterm's other format of modifyOtherKeys
            // The event type is the second part of the modifier field, as in 97;1:3 for a release
            // of 'a'. When it is absent the report counts as a press.
            const int event = p.get(1, 1);
            if (event == 2 || event == 3) return;  // repeat and release
            if (n < 0) return;
            emit_code(n, p.get(0, 1), p.get(2), m);
            return;
        }
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'H':
        case 'F':
        case 'P':
        case 'Q':
        case 'R':
        case 'S': {
            // Accepts a missing number as well as 1. It also drops a position report that nobody
            // awaits when its row is above 1.
            if (n > 1) return;  // CSI 1 ; m X only
            emit_letter_key(static_cast<unsigned char>(final_byte), m);
            return;
        }
        case 'Z':
            m.shift = true;
            emit_named(Named::Tab, 0, m);
            return;
        default:
            return;
    }
}

// A key reported by its code (kitty, modifyOtherKeys): a Unicode character, one of the C0 keys (Enter,
// Tab, Esc, Backspace) or one of kitty's private-use codes.  `shifted` is kitty's shifted key, `text` the
// first code point of its text field (-1 when absent).
void KeyDecoder::emit_code(int code, int shifted, int text, Mods m) {
    // This range holds kitty's codes for keys without a character, so it is handled before the
    // code is taken as text: 57404 is keypad 5 and gives '5'.
    if (code >= 0xE000 && code <= 0xF8FF) {
        if (code >= kKittyKp0 && code <= kKittyKp0 + 9) {
            emit_char(static_cast<char32_t>('0' + (code - kKittyKp0)), m);
            return;
        }
        switch (code) {
            case kKittyKpDecimal:
                emit_char('.', m);
                return;
            case kKittyKpDivide:
                emit_char('/', m);
                return;
            case kKittyKpMultiply:
                emit_named(Named::KeypadStar, 0, m);
                return;
            case kKittyKpSubtract:
                emit_char('-', m);
                return;
            case kKittyKpAdd:
                emit_char('+', m);
                return;
            case kKittyKpEnter:
                emit_named(Named::Enter, 0, m);
                return;
            case kKittyKpEqual:
                emit_char('=', m);
                return;
            case kKittyKpSeparator:
                emit_char(',', m);
                return;
            default:
                break;
        }
        static constexpr Named kp_nav[] = {Named::Left, Named::Right, Named::Up,  Named::Down, Named::PgUp,
                                           Named::PgDn, Named::Home,  Named::End, Named::Ins,  Named::Del};
        if (code >= kKittyKpLeft && code < kKittyKpLeft + 10) emit_named(kp_nav[code - kKittyKpLeft], 0, m);
        return;  // lock keys, media keys, F13 and up, modifier keys: nothing
    }
    // For 97:65;2 the code 97 is replaced by 65, 'A', which respects the keyboard layout for keys
    // other than letters too.
    if (m.shift && shifted > 0) code = shifted;
    // The text is what the key really types, so it takes precedence. With Ctrl or Alt held the key
    // code is kept, because the shortcut depends on the key.
    if (text > 0 && !m.ctrl && !m.alt) code = text;
    emit_char(static_cast<char32_t>(code), m);
}

// Maps a character with its modifiers to a key code. Ctrl is tried before Alt, so Ctrl-Alt-A is
// Ctrl-A; Ctrl-Alt-5, where Ctrl has no code, falls through to Alt-5.
void KeyDecoder::emit_char(char32_t c, Mods m) {
    switch (c) {
        case 0x0D:
            emit_named(Named::Enter, 0, m);
            return;
        case 0x09:
            emit_named(Named::Tab, 0, m);
            return;
        case 0x1B:
            emit_named(Named::Esc, 0, m);
            return;
        case 0x08:
        case 0x7F:
            emit_key(keys::Backspace);
            return;
        default:
            break;
    }
    // Only ASCII letters are folded; the codes for Ctrl and Alt are built from the upper-case
    // letter.
    const char32_t upper = (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (m.ctrl) {
        if (upper >= 'A' && upper <= 'Z') {
            switch (upper) {
                case 'C':
                    emit(KeyEvent{KeyEvent::Type::Break});
                    return;
                case 'H':
                    emit_key(keys::Backspace);
                    return;
                case 'I':
                    // Goes through emit_named, unlike its neighbours, so that Shift still makes it
                    // ShiftTab.
                    emit_named(Named::Tab, 0, m);
                    return;
                case 'M':
                    emit_key(keys::Enter);
                    return;
                default:
                    emit_key(keys::Ctrl(static_cast<char>(upper)));
                    return;
            }
        }
        if (c == '[') {
            emit_key(keys::Esc);
            return;
        }
        if (c == '\\' || c == ']' || c == '^' || c == '_') {
            emit_key(keys::Ctrl(static_cast<char>(c)));
            return;
        }
        // Ctrl with anything else has no code: the modifier is dropped.
    }
    if (m.alt) {
        if ((upper >= 'A' && upper <= 'Z') || (c >= '0' && c <= '9')) {
            emit_key(keys::Alt(static_cast<char>(upper)));
            return;
        }
        if (c == '*' && options_.alt_fallbacks) {
            emit_key(keys::KeypadStar);
            return;
        }
    }
    // Control codes without a key of their own give no event here.
    if (c < 0x20) return;
    if (c < 0x80) {
        // Shift raises letters only. A report of 97 with Shift and no shifted key gives 'A', but
        // '1' stays '1'.
        emit_key(static_cast<keys::Key>(m.shift ? upper : c));
        return;
    }
    // The application works in code page 437, so a character outside it is reported as Refused
    // instead of being dropped silently.
    if (auto b = unicode_to_cp437(c)) {
        emit_key(*b);
    } else {
        emit(KeyEvent{KeyEvent::Type::Refused});
    }
}

// Shared by CSI and SS3. False means that the letter is not one of these keys and nothing was
// emitted, which lets decode_ss3 try its keypad letters.
bool KeyDecoder::emit_letter_key(unsigned char final_byte, Mods m) {
    switch (final_byte) {
        case 'A':
            emit_named(Named::Up, 0, m);
            return true;
        case 'B':
            emit_named(Named::Down, 0, m);
            return true;
        case 'C':
            emit_named(Named::Right, 0, m);
            return true;
        case 'D':
            emit_named(Named::Left, 0, m);
            return true;
        case 'H':
            emit_named(Named::Home, 0, m);
            return true;
        case 'F':
            emit_named(Named::End, 0, m);
            return true;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            emit_named(Named::F1, final_byte - 'P' + 1, m);
            return true;
        default:
            return false;
    }
}

// Picks the code for a named key. Modifiers that have no code for that key are dropped, so
// Shift-Up is Up; function keys differ, as two modifiers together give no event. `f` matters only
// for Named::F1, which stands for all twelve.
void KeyDecoder::emit_named(Named n, int f, Mods m) {
    using namespace keys;
    switch (n) {
        case Named::Up:
            emit_key(Up);
            return;
        case Named::Down:
            emit_key(Down);
            return;
        case Named::Ins:
            emit_key(Ins);
            return;
        case Named::Del:
            emit_key(Del);
            return;
        case Named::Backspace:
            emit_key(Backspace);
            return;
        case Named::KeypadStar:
            emit_key(KeypadStar);
            return;
        case Named::Left:
            emit_key(m.ctrl ? CtrlLeft : Left);
            return;
        case Named::Right:
            emit_key(m.ctrl ? CtrlRight : Right);
            return;
        case Named::Home:
            emit_key(m.ctrl ? CtrlHome : Home);
            return;
        case Named::End:
            emit_key(m.ctrl ? CtrlEnd : End);
            return;
        case Named::PgUp:
            emit_key(m.ctrl ? CtrlPgUp : PgUp);
            return;
        case Named::PgDn:
            emit_key(m.ctrl ? CtrlPgDn : PgDn);
            return;
        case Named::Enter:
            // Where alt_fallbacks is on, Alt stands in for Ctrl on Enter, and on Esc below,
            // matching what decode_escape does with ESC CR and ESC ESC.
            emit_key(m.ctrl || (m.alt && options_.alt_fallbacks) ? CtrlEnter : Enter);
            return;
        case Named::Esc:
            emit_key(m.ctrl || (m.alt && options_.alt_fallbacks) ? CtrlEsc : Esc);
            return;
        case Named::Tab:
            emit_key(m.shift ? ShiftTab : Tab);
            return;
        case Named::F1: {
            if (f < 1 || f > 12) return;
            const int count = int{m.shift} + int{m.ctrl} + int{m.alt};
            if (count == 0)
                emit_key(F(f));
            else if (count > 1)
                return;  // no code for two modifiers together
            else if (m.shift)
                emit_key(ShiftF(f));
            else if (m.ctrl)
                emit_key(CtrlF(f));
            else
                emit_key(AltF(f));
            return;
        }
    }
}

// Passes pasted text on as plain characters. CR is Enter and other control bytes are dropped, so
// CR LF gives one Enter and a pasted 0x03 is not a break.
std::size_t KeyDecoder::decode_paste(std::string_view s, bool at_timeout) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == 0x1B) {
        if (s.starts_with(kPasteEnd)) {
            paste_ = false;
            return kPasteEnd.size();
        }
        // The marker may be split between feeds, so a part of it waits. At the timeout that part
        // is dropped and paste mode stays on.
        if (kPasteEnd.starts_with(s)) return at_timeout ? s.size() : 0;
        // Only the ESC itself goes; the bytes after it are read as pasted text.
        return 1;  // another escape inside a paste: dropped
    }
    if (b == '\r') {
        emit_key(keys::Enter);
        return 1;
    }
    if (b < 0x20 || b == 0x7F) return 1;
    if (b < 0x80) {
        emit_key(b);
        return 1;
    }
    return decode_utf8_char(s, at_timeout, false);
}

}  // namespace homeinv
