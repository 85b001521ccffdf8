#include "platform/terminal/key_decoder.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "platform/console/cp437.h"

namespace homeinv {

namespace {

// A CSI or SS3 sequence longer than this is not a key: it is skipped up to its final byte.
constexpr std::size_t kMaxSequence = 64;

constexpr std::string_view kPasteEnd = "\x1b[201~";

// ---------------------------------------------------------------------------------------------------------
// The sequences, one row per key.  A row gives the key with no modifier; the modifiers a sequence reports
// are applied to it as emit_modified() says (Ctrl-Left, Shift-F3, Alt standing in for Ctrl...).  A row's
// own `implied` modifiers are those the sequence stands for by itself (urxvt's CSI 25 ~ is Shift-F3).

using Mods = KeyDecoder::Mods;
constexpr Mods kShift{.shift = true};
constexpr Mods kCtrl{.ctrl = true};

template <typename Seq>
struct KeyRow {
    Seq seq;
    keys::Key key;
    Mods implied{};
};

template <typename Row, std::size_t N>
const Row* find_row(const Row (&table)[N], decltype(Row::seq) seq) {
    for (const Row& row : table) {
        if (row.seq == seq) return &row;
    }
    return nullptr;
}

// clang-format off

// The control bytes that are keys of their own on a PC keyboard (Ctrl-H Backspace, Ctrl-I Tab, Ctrl-M
// Enter, Ctrl-[ Esc), as single bytes and as codes in kitty and modifyOtherKeys reports.  A lone LF is
// Enter too: the keypad's Enter in tmux outside application keypad mode, and Enter on a terminal that
// maps CR to LF.
constexpr KeyRow<unsigned char> kControlKeys[] = {
    {0x08, keys::Backspace}, {0x09, keys::Tab},       {0x0A, keys::Enter},
    {0x0D, keys::Enter},     {0x1B, keys::Esc},       {0x7F, keys::Backspace},
};

// The final letters that name a key both in SS3 form (ESC O A) and in CSI 1 ; m form (ESC [ 1 ; 5 A).
constexpr KeyRow<char> kLetterKeys[] = {
    {'A', keys::Up},   {'B', keys::Down}, {'C', keys::Right}, {'D', keys::Left}, {'H', keys::Home},
    {'F', keys::End},  {'P', keys::F(1)}, {'Q', keys::F(2)},  {'R', keys::F(3)}, {'S', keys::F(4)},
};

// SS3 only: the keypad in application mode, and urxvt's Ctrl-cursor keys.
constexpr KeyRow<char> kSs3Keys[] = {
    {'M', keys::Enter}, {'j', keys::KeypadStar}, {'k', '+'}, {'m', '-'}, {'l', ','}, {'n', '.'}, {'o', '/'},
    {'X', '='},
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'},
    {'x', '8'}, {'y', '9'},
    {'a', keys::Up, kCtrl}, {'b', keys::Down, kCtrl}, {'c', keys::Right, kCtrl}, {'d', keys::Left, kCtrl},
};

// CSI n ~, and urxvt's CSI n ^ / $ / @ with the same numbers.
constexpr KeyRow<int> kTildeKeys[] = {
    {1, keys::Home},  {7, keys::Home},  // tmux, screen, Linux; urxvt
    {4, keys::End},   {8, keys::End},   // tmux, screen, Linux; urxvt
    {2, keys::Ins},   {3, keys::Del},   {5, keys::PgUp},  {6, keys::PgDn},
    {11, keys::F(1)}, {12, keys::F(2)}, {13, keys::F(3)}, {14, keys::F(4)},  {15, keys::F(5)},
    {17, keys::F(6)}, {18, keys::F(7)}, {19, keys::F(8)}, {20, keys::F(9)},  {21, keys::F(10)},
    {23, keys::F(11)}, {24, keys::F(12)},
    // urxvt's Shift-F3 .. Shift-F10
    {25, keys::F(3), kShift}, {26, keys::F(4), kShift}, {28, keys::F(5), kShift}, {29, keys::F(6), kShift},
    {31, keys::F(7), kShift}, {32, keys::F(8), kShift}, {33, keys::F(9), kShift}, {34, keys::F(10), kShift},
};

// The finals that end the sequences of kTildeKeys: ~, and urxvt's suffixes with the modifiers they stand for.
struct FinalRow {
    char seq;
    Mods implied;
};
constexpr FinalRow kTildeFinals[] = {
    {'~', {}}, {'^', kCtrl}, {'$', kShift}, {'@', {.shift = true, .ctrl = true}},
};

// The Linux console's F1-F5: CSI [ A .. CSI [ E.
constexpr KeyRow<char> kLinuxFunctionKeys[] = {
    {'A', keys::F(1)}, {'B', keys::F(2)}, {'C', keys::F(3)}, {'D', keys::F(4)}, {'E', keys::F(5)},
};

// Kitty's private-use code points for the keypad (the protocol's "functional key" table).  Other
// private-use codes (lock keys, media keys, F13 and up, the modifier keys) have no code here.
constexpr KeyRow<int> kKittyKeys[] = {
    {57399, '0'}, {57400, '1'}, {57401, '2'}, {57402, '3'}, {57403, '4'},
    {57404, '5'}, {57405, '6'}, {57406, '7'}, {57407, '8'}, {57408, '9'},
    {57409, '.'}, {57410, '/'}, {57411, keys::KeypadStar}, {57412, '-'}, {57413, '+'},
    {57414, keys::Enter}, {57415, '='}, {57416, ','},
    {57417, keys::Left}, {57418, keys::Right}, {57419, keys::Up},  {57420, keys::Down}, {57421, keys::PgUp},
    {57422, keys::PgDn}, {57423, keys::Home},  {57424, keys::End}, {57425, keys::Ins},  {57426, keys::Del},
};

// clang-format on

Mods operator|(Mods a, Mods b) {
    return Mods{.shift = a.shift || b.shift, .alt = a.alt || b.alt, .ctrl = a.ctrl || b.ctrl};
}

// Parameters of a CSI sequence: up to 8 fields of up to 4 colon-separated numbers; -1 where empty.
struct Params {
    std::array<std::array<int, 4>, 8> field{};
    int count = 0;

    explicit Params(std::string_view text) {
        for (auto& f : field) f.fill(-1);
        if (text.empty()) return;
        int fi = 0, si = 0;
        count = 1;
        for (char c : text) {
            if (c == ';') {
                if (++fi >= 8) break;
                si = 0;
                count = fi + 1;
            } else if (c == ':') {
                if (++si >= 4) si = 3;
            } else if (c >= '0' && c <= '9') {
                int& v = field[static_cast<std::size_t>(fi)][static_cast<std::size_t>(si)];
                if (v < 0) v = 0;
                if (v < 10'000'000) v = v * 10 + (c - '0');
            } else {
                count = -1;  // not a key report (private characters in the middle)
                return;
            }
        }
    }
    int get(int f, int sub = 0) const {
        if (f >= 8) return -1;
        return field[static_cast<std::size_t>(f)][static_cast<std::size_t>(sub)];
    }
};

}  // namespace

std::optional<std::chrono::milliseconds> esc_timeout_setting(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms > kMaxEscTimeout.count()) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds parse_esc_timeout(const char* text) {
    if (text == nullptr) return kDefaultEscTimeout;
    return esc_timeout_setting(text).value_or(kDefaultEscTimeout);
}

std::chrono::milliseconds esc_timeout_from_environment() {
    return parse_esc_timeout(std::getenv("HOMEINV_ESC_TIMEOUT"));
}

KeyDecoder::KeyDecoder(KeyDecoderOptions options) : options_(options) {}

void KeyDecoder::await_reply(Reply kind) {
    ++awaited_[static_cast<int>(kind)];
}

void KeyDecoder::forget_replies() {
    for (int& n : awaited_) n = 0;
}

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
    if (e.type == KeyEvent::Type::Break) --breaks_;
    return e;
}

bool KeyDecoder::take_breaks() {
    if (breaks_ == 0) return false;
    std::erase_if(events_, [](const KeyEvent& e) { return e.type == KeyEvent::Type::Break; });
    breaks_ = 0;
    return true;
}

void KeyDecoder::end_paste() {
    if (!paste_) return;
    paste_ = false;
    if (paste_dropped_) emit(KeyEvent{KeyEvent::Type::Refused});
}

void KeyDecoder::feed(std::string_view bytes) {
    buf_.append(bytes);
    run(false);
}

void KeyDecoder::expire() {
    run(true);
}

void KeyDecoder::run(bool at_timeout) {
    std::string_view s = buf_;
    std::size_t pos = 0;
    while (pos < s.size()) {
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
        if (n == 0) break;
        pos += n;
    }
    buf_.erase(0, pos);
}

std::size_t KeyDecoder::decode_one(std::string_view s, bool at_timeout) {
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

// The single control bytes: Ctrl-letter, except those of kControlKeys and Ctrl-C, which is the break.
// `shift` is held with the control's own key (Ctrl-Shift-I is Shift-Tab).
void KeyDecoder::emit_control_byte(unsigned char b, bool shift) {
    if (b == 0x00) return;  // Ctrl-Space / Ctrl-@: no code
    if (b == 0x03) {
        emit(KeyEvent{KeyEvent::Type::Break});
        return;
    }
    if (const auto* row = find_row(kControlKeys, b)) {
        emit_modified(row->key, Mods{.shift = shift});
        return;
    }
    emit_key(keys::Ctrl(static_cast<char>(0x40 + b)));  // 01-1A letters, 1C-1F \ ] ^ _
}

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

std::size_t KeyDecoder::decode_escape(std::string_view s, bool at_timeout) {
    if (s.size() == 1) {
        if (!at_timeout) return 0;
        emit_key(keys::Esc);
        return 1;
    }
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == '[') return decode_csi(s, 2, at_timeout, false);
    if (c == 'O') return decode_ss3(s, 2, at_timeout, false);
    if (c == 'P' && awaited_[static_cast<int>(Reply::CursorStyle)] > 0) {
        if (const auto n = decode_device_string(s, at_timeout)) return *n;
    }
    if (disambiguated_) {  // Alt chords come as sequences: this ESC was the Esc key
        emit_key(keys::Esc);
        return 1;
    }
    if (c == 0x1B) {
        if (!options_.alt_fallbacks) {
            emit_key(keys::Esc);  // two Esc presses
            return 1;
        }
        if (s.size() == 2 && !at_timeout) return 0;
        if (s.size() > 2 && s[2] == '[') return decode_csi(s, 3, at_timeout, true);  // urxvt: Alt + sequence
        if (s.size() > 2 && s[2] == 'O') return decode_ss3(s, 3, at_timeout, true);
        emit_key(keys::CtrlEsc);  // Alt-Esc stands in for Ctrl-Esc
        return 2;
    }
    if (c == '\r' || c == '*') {
        if (!options_.alt_fallbacks) {
            emit_key(keys::Esc);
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
        emit_char(c, m);
        return 2;
    }
    std::size_t n = decode_utf8_char(s.substr(1), at_timeout, true);
    return n == 0 ? 0 : n + 1;
}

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
        if (const auto* row = find_row(kLinuxFunctionKeys, c)) {
            emit_modified(row->key, Mods{.alt = alt});
            return i + 2;
        }
        return static_cast<unsigned char>(c) < 0x20 ? i + 1 : i + 2;
    }
    char prefix = 0;
    if (s[i] == '<' || s[i] == '=' || s[i] == '>' || s[i] == '?') prefix = s[i++];
    const std::size_t params_start = i;
    bool intermediate = false;
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '$' && prefix == 0 && !intermediate) {  // urxvt's Shift suffix
            interpret_csi(prefix, s.substr(params_start, i - params_start), '$', alt);
            return i + 1;
        }
        if (c >= 0x30 && c <= 0x3F) {
            if (i - params_start >= kMaxSequence) {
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
            if (!intermediate) interpret_csi(prefix, s.substr(params_start, i - params_start), c, alt);
            return i + 1;
        }
        return i;  // a control or a non-ASCII byte inside: the sequence is abandoned, the byte kept
    }
    return at_timeout ? s.size() : 0;  // incomplete: wait, or drop it whole
}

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
            if (num > 1000) num = 1000;
            mod = num;
        }
        if (++i - start > 16) return i;
    }
    if (i == s.size()) return at_timeout ? s.size() : 0;
    const auto c = static_cast<unsigned char>(s[i]);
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
    const auto* row = find_row(kLetterKeys, static_cast<char>(c));
    if (row == nullptr) row = find_row(kSs3Keys, static_cast<char>(c));
    if (row != nullptr) emit_modified(row->key, m | row->implied);
    return i + 1;
}

KeyDecoder::Mods KeyDecoder::mods_of(int m) {
    Mods mods;
    if (m < 1) m = 1;
    const int bits = m - 1;
    mods.shift = (bits & 1) != 0;
    mods.alt = (bits & 2) != 0 || (bits & 32) != 0;  // Meta counts as Alt
    mods.ctrl = (bits & 4) != 0;
    return mods;
}

void KeyDecoder::interpret_csi(char prefix, std::string_view text, char final_byte, bool alt) {
    const Params p(text);
    if (p.count < 0) return;
    if (prefix == '?') {
        if (final_byte == 'c' && take_reply(Reply::DeviceAttributes))
            emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::DeviceAttributes, p.get(0)});
        if (final_byte == 'u' && take_reply(Reply::KittyKeyboardFlags))
            emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::KittyKeyboardFlags, p.get(0)});
        return;
    }
    if (prefix == '>') {
        if (final_byte == 'm' && p.get(0) == 4 && take_reply(Reply::ModifyOtherKeys))
            emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::ModifyOtherKeys, p.get(1) < 0 ? 0 : p.get(1)});
        return;
    }
    if (prefix != 0) return;
    if (final_byte == 'R' && p.count == 2 && take_reply(Reply::CursorPosition)) {
        emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::CursorPosition, p.get(0), p.get(1)});
        return;
    }
    Mods m = mods_of(p.get(1));
    m.alt = m.alt || alt;
    const int n = p.get(0);
    if (const auto* final_row = find_row(kTildeFinals, final_byte)) {
        if (final_byte == '~' && n == 200) {
            paste_ = true;
            paste_taken_ = 0;
            paste_dropped_ = false;
            return;
        }
        if (final_byte == '~' && n == 27) {  // xterm modifyOtherKeys: CSI 27 ; m ; code ~
            const int code = p.get(2);
            if (code >= 0) emit_code(code, -1, -1, m);
            return;
        }
        if (const auto* row = find_row(kTildeKeys, n))
            emit_modified(row->key, m | final_row->implied | row->implied);
        return;
    }
    if (final_byte == 'u') {  // kitty, and xterm's other format of modifyOtherKeys
        const int event = p.get(1, 1);
        if (event == 2 || event == 3) return;  // repeat and release
        if (n < 0) return;
        emit_code(n, p.get(0, 1), p.get(2), m);
        return;
    }
    if (const auto* row = find_row(kLetterKeys, final_byte)) {
        if (n > 1) return;  // CSI 1 ; m X only
        emit_modified(row->key, m);
        return;
    }
    if (final_byte == 'Z') emit_modified(keys::Tab, m | kShift);  // Shift-Tab
}

// A device control string, ESC P ... ESC \ (the answer to DECRQSS), while one is awaited: the bytes used
// (0: more are needed), or nothing when ESC P is not the start of one but Alt-P, which a control byte or
// a string too long shows.  A string cut off by the timeout is dropped where it looks like the answer.
std::optional<std::size_t> KeyDecoder::decode_device_string(std::string_view s, bool at_timeout) {
    constexpr std::string_view kAnswerBytes = "0123456789$r q";
    bool answer_like = s.size() > 2 && (s[2] == '0' || s[2] == '1');  // DCS 0 $ r or DCS 1 $ r
    for (std::size_t i = 2; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0x1B) {
            if (i + 1 == s.size()) break;
            if (s[i + 1] != '\\') return std::nullopt;
            interpret_device_string(s.substr(2, i - 2));
            return i + 2;
        }
        if (c < 0x20 || c > 0x7E || i - 2 >= kMaxSequence) return std::nullopt;
        if (kAnswerBytes.find(static_cast<char>(c)) == std::string_view::npos) answer_like = false;
    }
    if (!at_timeout) return 0;
    if (answer_like && s.size() > 2) return s.size();
    return std::nullopt;
}

void KeyDecoder::interpret_device_string(std::string_view body) {
    int value = 0;
    if (body.starts_with("1$r") && body.ends_with(" q")) {
        const std::string_view digits = body.substr(3, body.size() - 5);  // none: style 0
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) return;
        if (!digits.empty()) {
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error != std::errc()) return;
        }
    } else if (body == "0$r") {
        value = -1;
    } else {
        return;  // another string: dropped
    }
    if (take_reply(Reply::CursorStyle)) emit(KeyEvent{KeyEvent::Type::Reply, 0, Reply::CursorStyle, value});
}

// A key reported by its code (kitty, modifyOtherKeys): a Unicode character, one of the C0 keys (Enter,
// Tab, Esc, Backspace) or one of kitty's private-use codes.  `shifted` is kitty's shifted key, `text` the
// first code point of its text field (-1 when absent).
void KeyDecoder::emit_code(int code, int shifted, int text, Mods m) {
    if (code >= 0xE000 && code <= 0xF8FF) {
        if (const auto* row = find_row(kKittyKeys, code)) emit_modified(row->key, m);
        return;
    }
    if (m.shift && shifted > 0) code = shifted;
    if (text > 0 && !m.ctrl && !m.alt) code = text;
    emit_char(static_cast<char32_t>(code), m);
}

void KeyDecoder::emit_char(char32_t c, Mods m) {
    if (c < 0x80) {
        if (const auto* row = find_row(kControlKeys, static_cast<unsigned char>(c))) {
            emit_modified(row->key, m);
            return;
        }
    }
    const char32_t upper = (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (m.ctrl && upper >= 'A' && upper <= '_') {
        // Ctrl with a letter or one of [ \ ] ^ _ is the control byte the key sends by itself.
        emit_control_byte(static_cast<unsigned char>(upper - 0x40), m.shift);
        return;
    }
    // Ctrl with anything else has no code: the modifier is dropped.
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
    if (c < 0x20) return;
    if (c < 0x80) {
        emit_key(static_cast<keys::Key>(m.shift ? upper : c));
        return;
    }
    if (auto b = unicode_to_cp437(c)) {
        emit_key(*b);
    } else {
        emit(KeyEvent{KeyEvent::Type::Refused});
    }
}

// A key of the tables with the modifiers a sequence reports: Ctrl changes the keys that have a Ctrl code
// (keys::with_ctrl), Alt the keys of the cursor block (keys::with_alt), Shift makes Tab Shift-Tab, a
// function key takes one modifier (two together have no code); other keys keep their code.  Characters go
// through emit_char.
void KeyDecoder::emit_modified(keys::Key key, Mods m) {
    if (keys::is_character(key)) {
        emit_char(key, m);
        return;
    }
    if (key >= keys::F(1) && key <= keys::F(12)) {
        const int f = key - keys::F(0);
        const int count = int{m.shift} + int{m.ctrl} + int{m.alt};
        if (count == 0)
            emit_key(keys::F(f));
        else if (count > 1)
            return;  // no code for two modifiers together
        else if (m.shift)
            emit_key(keys::ShiftF(f));
        else if (m.ctrl)
            emit_key(keys::CtrlF(f));
        else
            emit_key(keys::AltF(f));
        return;
    }
    if (key == keys::Tab) {
        emit_key(m.shift ? keys::ShiftTab : keys::Tab);
        return;
    }
    // Alt-Enter and Alt-Esc stand in for Ctrl-Enter and Ctrl-Esc while the fallbacks are on.
    const bool alt_for_ctrl = options_.alt_fallbacks && m.alt && (key == keys::Enter || key == keys::Esc);
    const keys::Key k = m.ctrl || alt_for_ctrl ? keys::with_ctrl(key) : key;
    emit_key(m.alt ? keys::with_alt(k) : k);
}

// One piece of a paste: the end marker, or a character taken as a key, or something dropped.  Line breaks
// are dropped like every other control: a pasted CR must not complete a field or write a record.
std::size_t KeyDecoder::decode_paste(std::string_view s, bool at_timeout) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == 0x1B) {
        if (s.starts_with(kPasteEnd)) {
            end_paste();
            return kPasteEnd.size();
        }
        if (kPasteEnd.starts_with(s)) return at_timeout ? s.size() : 0;  // a cut end marker: its remains go
        paste_dropped_ = true;                                           // another escape inside a paste
        return 1;
    }
    if (b < 0x20 || b == 0x7F) {
        paste_dropped_ = true;
        return 1;
    }
    std::size_t len = 1;
    std::optional<keys::Key> key;
    if (b < 0x80) {
        key = b;
    } else {
        std::optional<char32_t> cp = decode_utf8(s, &len);
        if (!cp && len == 0) {  // a valid beginning: wait for the rest
            if (!at_timeout) return 0;
            len = s.size();
        }
        if (cp) key = unicode_to_cp437(*cp);
    }
    if (key && paste_taken_ < kMaxPaste) {
        emit_key(*key);
        ++paste_taken_;
    } else {
        paste_dropped_ = true;
    }
    return len;
}

}  // namespace homeinv
