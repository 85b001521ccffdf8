/*
 * Plays a scripted user: reads consume the front of one queue, and presented frames pile up for
 * later inspection. A break travels in the same queue as the keys, so it takes effect in script
 * order; read_key() turns it into a flag that take_break() reports once and clears.
 */
#include "platform/screen/script_console.h"

#include "platform/console/cp437.h"

namespace homeinv {

std::string frame_text(const Frame& frame) {
    std::string out;
    for (const auto& row : frame.cells) {
        for (const Cell& c : row) append_utf8(out, cp437_to_unicode(c.ch));
        out += '\n';
    }
    return out;
}

void ScriptConsole::present(const Frame& frame) {
    frames_.push_back(frame);
}

const Frame& ScriptConsole::last_frame() const {
    static const Frame kBlank{};
    return frames_.empty() ? kBlank : frames_.back();
}

std::optional<keys::Key> ScriptConsole::read_key(std::optional<std::chrono::milliseconds> timeout) {
    // Recorded before the script is examined, so a wait that ends in a break or in ScriptExhausted
    // is kept too.
    if (!timeout) waits_.push_back(last_frame());
    if (!script_.empty() && script_.front().key == kBreak) {
        script_.pop_front();
        break_noted_ = true;
        return std::nullopt;  // the break ends the wait
    }
    if (timeout) {
        // A short wait sees only what was typed ahead.
        if (script_.empty() || !script_.front().ahead) return std::nullopt;
    } else if (script_.empty()) {
        throw ScriptExhausted("the program waits for a key after the script's " + std::to_string(keys_read_) +
                              " keys; the screen:\n" + frame_text(last_frame()));
    }
    const keys::Key k = script_.front().key;
    script_.pop_front();
    ++keys_read_;
    return k;
}

bool ScriptConsole::key_waiting() {
    return !script_.empty() && script_.front().ahead && script_.front().key != kBreak;
}

// Stops at the first plain key or break, since type_break() queues its marker as not typed ahead.
void ScriptConsole::drop_typed_keys() {
    while (!script_.empty() && script_.front().ahead) script_.pop_front();
}

bool ScriptConsole::take_break() {
    // With a break already noted, a second marker at the front stays queued for a later call, so
    // two breaks are not merged into one.
    if (!break_noted_ && !script_.empty() && script_.front().key == kBreak) {
        script_.pop_front();
        break_noted_ = true;
    }
    const bool noted = break_noted_;
    break_noted_ = false;
    return noted;
}

}  // namespace homeinv
