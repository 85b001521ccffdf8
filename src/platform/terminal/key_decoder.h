// Key decoding: the bytes a terminal sends for the keyboard, turned into the platform's 16-bit key codes.
//
// A pure function of the bytes and of when the Esc timeout runs out: the terminal console feeds what it
// reads and calls expire() when nothing more has come within the timeout; events come out in order.
//
// Understood: the default sequences of xterm, VTE, Konsole, the Linux console, rxvt/urxvt, tmux and
// screen; xterm modifyOtherKeys (CSI 27;m;k~ and CSI k;m u); the kitty protocol (CSI k[:s[:b]];m[:e][;t]u,
// press events only, the keypad's private-use codes); SS3 with a modifier (Konsole); the urxvt $ ^ @
// suffixes; ESC ESC seq (Alt + seq); bracketed paste; UTF-8 text.  Unknown sequences are dropped whole.
// Which sequence is which key is written as tables in key_decoder.cpp, one row per sequence; a new
// terminal's keys are new rows there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/keys.h"

namespace homeinv {

// Replies the terminal sends to our queries.  They are recognised only while one is awaited: a CPR
// (CSI row;col R) has the shape of xterm's Shift-F3 (CSI 1;2R).
enum class Reply : std::uint8_t {
    CursorPosition,      // CSI row ; col R      (value = row, value2 = col)
    DeviceAttributes,    // CSI ? ... c          (value = the first parameter)
    KittyKeyboardFlags,  // CSI ? flags u        (value = flags)
    ModifyOtherKeys,     // CSI > 4 ; level m    (value = level; xterm's answer to CSI ? 4 m)
    CursorStyle,         // DCS 1 $ r Ps SP q ST (value = Ps, the DECSCUSR style; the answer to DECRQSS
                         // DCS $ q SP q ST), or DCS 0 $ r ST (value = -1: the terminal does not know it)
};

struct KeyEvent {
    enum class Type : std::uint8_t {
        Key,      // `key` holds the code
        Break,    // Ctrl-C: not a key; the console notes a break
        Refused,  // a character that has no code-page-437 byte, or invalid UTF-8: the console beeps
        Reply,    // an awaited reply; `reply`, `value` and `value2` say which and what
    };
    Type type = Type::Key;
    keys::Key key = 0;
    Reply reply = Reply::CursorPosition;
    int value = 0;
    int value2 = 0;

    static KeyEvent of(keys::Key k) { return KeyEvent{Type::Key, k}; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct KeyDecoderOptions {
    // Chords that stand in for keys most terminals cannot send: Alt-Enter (ESC CR) for Ctrl-Enter,
    // Alt-Esc (ESC ESC) for Ctrl-Esc, Alt-* for the keypad *.  Off, these arrive as two keys (Esc, then
    // the key), which suits a multiplexer that merges two quick presses.
    bool alt_fallbacks = true;
};

// The Esc timeout: how long a lone ESC waits for the rest of a sequence, 25 ms unless the --esc-timeout
// option or HOMEINV_ESC_TIMEOUT sets it.  Both take whole milliseconds from 0 to kMaxEscTimeout, read by
// esc_timeout_setting(): the option refuses anything else, the environment variable is ignored then.
inline constexpr std::chrono::milliseconds kDefaultEscTimeout{25};
inline constexpr std::chrono::milliseconds kMaxEscTimeout{10000};
// Digits only, 0 to kMaxEscTimeout; nothing for anything else (empty, a sign, blanks, a unit, too large).
std::optional<std::chrono::milliseconds> esc_timeout_setting(std::string_view text);
std::chrono::milliseconds parse_esc_timeout(const char* text);  // nullptr or not a setting: the default
std::chrono::milliseconds esc_timeout_from_environment();

// A paste is taken as typed characters up to this many (no screen holds more text than a few lines); the
// rest of it is dropped, with one beep.
inline constexpr std::size_t kMaxPaste = 4096;
// A paste that brings nothing for this long has lost its end: the console ends it (end_paste()), so that
// the keys after it are keys again.
inline constexpr std::chrono::milliseconds kPasteTimeout{1000};

class KeyDecoder {
  public:
    explicit KeyDecoder(KeyDecoderOptions options = {});

    // Adds bytes read from the terminal and decodes every complete event in them.
    void feed(std::string_view bytes);

    // True when bytes are held that may be the start of a longer sequence (a lone ESC, a partial CSI or
    // UTF-8 sequence): the console calls expire() if nothing arrives within the Esc timeout.
    bool holding() const { return !buf_.empty(); }

    // The Esc timeout ran out: what is held is taken as it stands (a lone ESC is the Esc key, ESC x is
    // Alt-x, an incomplete sequence is dropped, an incomplete UTF-8 character is refused).
    void expire();

    // The next decoded event, if any.
    std::optional<KeyEvent> next();
    bool has_event() const { return !events_.empty(); }
    const KeyEvent* peek() const { return events_.empty() ? nullptr : &events_.front(); }

    // Takes every break out of the decoded events, leaving the keys in order; true when there was one.
    // (A break is acted on at once, ahead of keys typed before it.)  Costs nothing while there is none.
    bool take_breaks();

    // Awaits one reply of this kind (counted); forget_replies() stops awaiting any.  While a cursor style
    // is awaited, ESC P begins a device control string, not Alt-P.
    void await_reply(Reply kind);
    void forget_replies();

    // Between the start and the end of a bracketed paste.  Inside it, the characters are keys (up to
    // kMaxPaste of them); line breaks, other controls, escapes and characters without a code-page-437 byte
    // are dropped, and a paste that dropped anything gives one Refused event at its end.
    bool in_paste() const { return paste_; }
    // Ends a paste whose end marker never came (kPasteTimeout).
    void end_paste();

    // The terminal has said that it sends Esc, and Alt and Ctrl with Enter and Esc, as sequences of their
    // own (the kitty protocol, modifyOtherKeys 2).  A bare ESC is then only ever the Esc key: followed by
    // anything but the start of a sequence it is Esc, and the next byte is a key of its own (Esc and Enter
    // read together are Esc, then Enter, not Alt-Enter).
    void set_keys_disambiguated(bool on) { disambiguated_ = on; }
    bool keys_disambiguated() const { return disambiguated_; }

    // The modifiers a sequence reports (the decoder's tables use them too).
    struct Mods {
        bool shift = false, alt = false, ctrl = false;
    };

  private:
    // Each returns the number of bytes used from the start of `s`, or 0 when more bytes are needed (only
    // when !at_timeout).
    std::size_t decode_one(std::string_view s, bool at_timeout);
    std::size_t decode_escape(std::string_view s, bool at_timeout);
    std::size_t decode_csi(std::string_view s, std::size_t start, bool at_timeout, bool alt);
    std::size_t decode_ss3(std::string_view s, std::size_t start, bool at_timeout, bool alt);
    std::size_t decode_utf8_char(std::string_view s, bool at_timeout, bool alt);
    std::size_t decode_paste(std::string_view s, bool at_timeout);
    std::optional<std::size_t> decode_device_string(std::string_view s, bool at_timeout);
    void interpret_device_string(std::string_view body);
    void interpret_csi(char prefix, std::string_view params, char final_byte, bool alt);
    void run(bool at_timeout);
    static Mods mods_of(int modifier_parameter);

    void emit(KeyEvent e) {
        if (e.type == KeyEvent::Type::Break) ++breaks_;
        events_.push_back(e);
    }
    void emit_key(keys::Key k) { events_.push_back(KeyEvent::of(k)); }
    void emit_modified(keys::Key key, Mods m);
    void emit_char(char32_t c, Mods m);
    void emit_code(int code, int shifted, int text, Mods m);
    void emit_control_byte(unsigned char b, bool shift = false);
    bool take_reply(Reply kind);

    KeyDecoderOptions options_;
    std::string buf_;
    std::deque<KeyEvent> events_;
    std::size_t breaks_ = 0;  // Break events in events_
    bool paste_ = false;
    std::size_t paste_taken_ = 0;  // characters of the current paste given as keys
    bool paste_dropped_ = false;   // something of the current paste was dropped
    bool skipping_ = false;        // inside an over-long sequence, dropped up to its final byte
    bool disambiguated_ = false;
    int awaited_[5] = {0, 0, 0, 0, 0};
};

}  // namespace homeinv
