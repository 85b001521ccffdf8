// The library's own boxes: the stop box (and the Ctrl-Break box, which is the stop box with the message
// "Ctrl-Break"), the message box and the critical-error prompt.
//
// Each box saves the whole screen, draws itself in a double frame, reads keys straight from the console
// (no help) and puts the screen back as it was, cursor included.  A break (Ctrl-C) while the message box
// or the critical-error prompt waits brings the Ctrl-Break box over it, as everywhere else; in the stop box
// and the Ctrl-Break box a break is dropped: they already ask the question a break would ask.
//
//   box              place                               size                     colours
//   stop, break      centred                             5 rows, 50..80 columns   0x4F bright white on red
//   message          row 9, column 20                    3 rows x 40 columns      0x1F bright white on blue
//   critical error   centred                             5..8 rows, 40..80 columns 0x4F bright white on red
#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "platform/screen/runtime.h"
#include "platform/screen/screen.h"
#include "platform/screen/windows.h"

namespace homeinv {

namespace {

constexpr std::uint8_t kAlarmAttr = 0x4F;
constexpr std::uint8_t kMessageAttr = 0x1F;
constexpr std::string_view kStopPrompt = "Press Esc to quit program, Enter to continue";
constexpr std::string_view kCriticalPrompt = "Abort, Retry, Ignore, Fail?";

std::string centred_in(std::string_view text, int width) {
    text = text.substr(0, static_cast<std::size_t>(std::max(width, 0)));
    std::string out(static_cast<std::size_t>((width - static_cast<int>(text.size())) / 2), ' ');
    out += text;
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
}

// A framed box of `lines` (blank lines allowed) at the given place; each line centred.
void draw_box(Screen& screen, int row, int col, int width, const std::vector<std::string>& lines,
              std::uint8_t attr) {
    const int height = static_cast<int>(lines.size()) + 2;
    screen.fill(row, col, height, width, ' ', attr);
    screen.write(row, col, box_line(0xC9, 0xCD, 0xBB, width), attr);
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        screen.write(row + 1 + i, col, box_line(0xBA, ' ', 0xBA, width), attr);
        screen.write(row + 1 + i, col + 1, centred_in(lines[static_cast<std::size_t>(i)], width - 2), attr);
    }
    screen.write(row + height - 1, col, box_line(0xC8, 0xCD, 0xBC, width), attr);
}

// A box centred on the screen, wide enough for its longest line with two blanks either side.
void draw_centred_box(Screen& screen, const std::vector<std::string>& lines, int min_width,
                      std::uint8_t attr) {
    int width = min_width;
    for (const std::string& l : lines) width = std::max(width, static_cast<int>(l.size()) + 6);
    width = std::min(width, kCols);
    const int height = static_cast<int>(lines.size()) + 2;
    draw_box(screen, (kRows - height) / 2 + 1, (kCols - width) / 2 + 1, width, lines, attr);
}

// While a box is up, breaks are not acted on and the whole screen comes back afterwards.
class BoxScope {
  public:
    BoxScope(Runtime& rt, bool& in_box) : rt_(rt), in_box_(in_box), was_(in_box), saved_(rt.save_screen()) {
        in_box_ = true;
        rt_.SET_CURSOR();
    }
    ~BoxScope() {
        rt_.restore_screen(saved_);
        in_box_ = was_;
    }
    BoxScope(const BoxScope&) = delete;
    BoxScope& operator=(const BoxScope&) = delete;

    // The next key; a break meanwhile calls on_break (when given) and the wait goes on.
    keys::Key key(const std::function<void()>& on_break = {}) {
        for (;;) {
            rt_.console().present(rt_.screen().frame());
            if (const std::optional<keys::Key> k = rt_.console().read_key(std::nullopt)) return *k;
            if (rt_.console().take_break() && on_break) on_break();
        }
    }

  private:
    Runtime& rt_;
    bool& in_box_;
    bool was_;
    Frame saved_;
};

// A text in lines of at most `width` characters, broken between words (a word longer than a line is cut
// across lines).
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        while (line.empty() && word.size() > width) {
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The before-box hook, taken away while it runs (a box it brings up itself does not call it again).
void run_before_box(std::function<void()>& hook) {
    if (!hook) return;
    struct Put {
        std::function<void()>& slot;
        std::function<void()> held;
        ~Put() {
            if (!slot) slot = std::move(held);
        }
    } put{hook, std::exchange(hook, nullptr)};
    put.held();
}

}  // namespace

std::function<void()> Runtime::set_before_box(std::function<void()> hook) {
    return std::exchange(impl_->before_box, std::move(hook));
}

void Runtime::stop_box(std::string_view message) {
    run_before_box(impl_->before_box);
    BoxScope box(*this, impl_->in_box);
    // The message in apostrophes, cut so that the box stays on the screen.
    std::string quoted = "'" + std::string(message.substr(0, kCols - 8)) + "'";
    draw_centred_box(impl_->screen, {quoted, "", std::string(kStopPrompt)}, 50, kAlarmAttr);
    for (;;) {
        const keys::Key k = box.key();
        if (k == keys::Esc || k == keys::CtrlEsc || k == keys::CtrlQ) throw ProgramExit{0};
        if (k == keys::Enter || k == keys::CtrlEnter) return;
        BEEP();
    }
}

void Runtime::STOP(std::string_view message) {
    stop_box(message);
}

void Runtime::MESSAGE_BOX(std::string_view message) {
    run_before_box(impl_->before_box);
    BoxScope box(*this, impl_->in_box);
    draw_box(impl_->screen, 9, 20, 40, {std::string(message)}, kMessageAttr);
    BEEP();
    for (;;) {
        const keys::Key k = box.key([this] { stop_box("Ctrl-Break"); });
        if (k == keys::Esc || k == keys::Enter) return;
        BEEP();
    }
}

CriticalAnswer Runtime::CRITICAL_ERROR(std::string_view device, std::string_view message) {
    run_before_box(impl_->before_box);
    BoxScope box(*this, impl_->in_box);
    // The reason is read whole: wrapped onto the row that is otherwise blank, and onto more rows when it
    // needs them (at most kMaxReasonRows), the box as wide as the screen allows.
    constexpr std::size_t kMaxReasonRows = 5;
    std::vector<std::string> lines = wrapped(std::string(device) + ": " + std::string(message), kCols - 6);
    if (lines.size() > kMaxReasonRows) lines.resize(kMaxReasonRows);
    if (lines.size() != 2) lines.emplace_back();
    lines.emplace_back(kCriticalPrompt);
    draw_centred_box(impl_->screen, lines, 40, kAlarmAttr);
    for (;;) {
        const keys::Key k = box.key([this] { stop_box("Ctrl-Break"); });
        switch (k) {
            case 'A':
            case 'a':
                return CriticalAnswer::Abort;
            case 'R':
            case 'r':
                return CriticalAnswer::Retry;
            case 'I':
            case 'i':
                return CriticalAnswer::Ignore;
            case 'F':
            case 'f':
            case keys::Esc:
                return CriticalAnswer::Fail;
            default:
                BEEP();
                break;
        }
    }
}

}  // namespace homeinv
