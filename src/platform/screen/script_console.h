// The console of the tests: keys come from a script, every presented frame is kept and beeps are counted.
//
// The script is a list of keys in the order the program reads them.  Two markers can stand in it:
//   kBreak   a break (Ctrl-C): the next take_break() says so, and a wait that meets it ends with nothing;
//   type_ahead() keys: typed while the program was busy, so key_waiting() sees them.  Plain keys are typed
//            at a wait: key_waiting() and a read with a timeout do not see them (a report polling the
//            keyboard does not eat the keys meant for the next screen).
// When the program waits (without a timeout) for a key the script does not have, read_key throws
// ScriptExhausted, whose message holds the last frame as text, so the test fails and shows the screen.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace homeinv {

struct ScriptExhausted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The frame as 25 lines of UTF-8 text (trailing blanks kept), for messages and pictures.
std::string frame_text(const Frame& frame);

class ScriptConsole : public Console {
  public:
    static constexpr keys::Key kBreak = 0xFFFF;  // no key has this code

    ScriptConsole() = default;
    ScriptConsole(std::initializer_list<keys::Key> keys) { type(keys); }

    void type(keys::Key key) { script_.push_back({key, false}); }
    void type(std::initializer_list<keys::Key> keys) {
        for (keys::Key k : keys) type(k);
    }
    // Each byte of the text as its character key.
    void type_text(std::string_view text) {
        for (char c : text) type(static_cast<keys::Key>(static_cast<unsigned char>(c)));
    }
    void type_ahead(keys::Key key) { script_.push_back({key, true}); }
    void type_break() { type(kBreak); }

    // --- Console --------------------------------------------------------------------------------------
    void present(const Frame& frame) override;
    std::optional<keys::Key> read_key(std::optional<std::chrono::milliseconds> timeout) override;
    bool key_waiting() override;
    void beep() override { ++beeps_; }
    bool take_break() override;
    void drop_typed_keys() override;  // the type_ahead() keys at the front of the script
    bool ctrl_esc_as_alt_esc() const override { return ctrl_esc_as_alt_esc_; }  // false unless set
    void set_ctrl_esc_as_alt_esc(bool on) { ctrl_esc_as_alt_esc_ = on; }

    // --- What the program did -------------------------------------------------------------------------
    const std::vector<Frame>& frames() const { return frames_; }      // every frame presented
    const std::vector<Frame>& wait_frames() const { return waits_; }  // the screen at each wait for a key
    const Frame& last_frame() const;  // a blank frame before the first present()
    int beeps() const { return beeps_; }
    void reset_beeps() { beeps_ = 0; }
    std::size_t keys_left() const { return script_.size(); }
    int keys_read() const { return keys_read_; }

  private:
    struct Entry {
        keys::Key key;
        bool ahead;
    };

    std::deque<Entry> script_;
    std::vector<Frame> frames_;
    std::vector<Frame> waits_;
    int beeps_ = 0;
    int keys_read_ = 0;
    bool break_noted_ = false;
    bool ctrl_esc_as_alt_esc_ = false;
};

}  // namespace homeinv
