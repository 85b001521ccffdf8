/*
 * Compiles help source text into windows of character and attribute cells. Each source gets its
 * own SourceReader, which goes line by line: directives set up a Draft, text lines become segments
 * in it, and the next @window or the end of the text checks the draft and renders it. The readers
 * append to the window, reference and diagnostic lists of one Compiler, so names are shared
 * between sources. Errors are collected and reading goes on. Cross-references are resolved in
 * finish, once every source has been added.
 */
#include "help_compiler/source.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "platform/console/cp437.h"

namespace homeinv::help_compiler {
namespace {

enum class FrameKind { Double, Single, None };

struct BoxSet {
    std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical, tee_left, tee_right;
};
constexpr BoxSet kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCC, 0xB9};  // ╔ ╗ ╚ ╝ ═ ║ ╠ ╣
constexpr BoxSet kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4};  // ┌ ┐ └ ┘ ─ │ ├ ┤

enum class SegKind { Plain, Link, Strong };

// A stretch of a text line with one appearance. Its text holds one byte per screen column, so
// text.size() is also its width.
struct Segment {
    SegKind kind = SegKind::Plain;
    std::string text;    // code page 437
    std::string target;  // Link: the window named, normalized
};

struct TextLine {
    int line = 0;
    bool divider = false;
    std::vector<Segment> segments;
    // The columns the line takes without the frame and its margins. The markup is already gone, so
    // [[NAME|this]] counts 4. A divider has no segments and counts 0, and so never widens an
    // automatic size.
    std::size_t width() const {
        std::size_t w = 0;
        for (const auto& s : segments) w += s.text.size();
        return w;
    }
};

// A window being read, from its @window line until finish_window. The defaults are what a window
// gets when it has no directives: automatic size, no fixed place, a double frame.
struct Draft {
    std::string file;
    int line = 0;
    std::string name;
    bool auto_size = true;
    // Height and width include the frame. Under automatic size they stay 0 until finish_window
    // computes them.
    int height = 0;
    int width = 0;
    bool fixed = false;
    int row = 0;
    int col = 0;
    // The lines of @place and @title are kept because their faults show only when the whole window
    // is known, and the message should point at the directive.
    int place_line = 0;
    std::uint8_t attr = 0x70;
    // Left empty when the directive is absent, so that render can derive the value from the final
    // attr whatever the order of the directives.
    std::optional<std::uint8_t> link;
    std::optional<std::uint8_t> strong;
    std::string title;
    int title_line = 0;
    FrameKind frame = FrameKind::Double;
    bool text_started = false;
    std::vector<TextLine> lines;
};

// Splits at runs of blanks and tabs. The words are views into s and are valid only as long as its
// characters are.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The whole word must be a number: "12x", an empty word and a value too large for int all give
// nullopt.
std::optional<int> parse_int(std::string_view s) {
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint8_t> parse_hex_byte(std::string_view s) {
    // The prefix is dropped only when a digit can follow. "0x7" becomes "7", while a bare "0x"
    // stays and fails below, because the parse stops at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty() || s.size() > 2) return std::nullopt;
    unsigned v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

// Blanks, control characters and bytes outside ASCII are refused. So are | and ], which end the
// name inside a [[NAME|text]] reference.
bool valid_name(std::string_view n) {
    if (n.empty() || n.size() > help::kNameSize) return false;
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return c > ' ' && c < 0x7F && c != '|' && c != ']'; });
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Reads one source. It holds references to the caller's lists, which must outlive it; draft_ is
// set only while a window is open.
class SourceReader {
  public:
    SourceReader(std::string_view file, std::vector<help::NamedWindow>& out,
                 std::vector<Compiler::PendingRef>& refs, std::vector<Diagnostic>& diags)
        : file_(file), out_(out), refs_(refs), diags_(diags) {}

    void read(std::string_view text) {
        int line_no = 0;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            // Steps past the newline, so a newline at the very end of the text does not add an
            // empty last line.
            pos = end + 1;
            ++line_no;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            handle(line, line_no);
        }
        // No directive closes the last window, so the end of the text does.
        finish_window();
    }

  private:
    void error(int line, std::string message) {
        diags_.push_back(Diagnostic{file_, line, std::move(message)});
    }

    void handle(std::string_view line, int n) {
        // A comment line. It is dropped before the draft is touched, so it may stand between
        // @window and the other directives without counting as text.
        if (line.starts_with("@#")) return;
        if (line.starts_with("@") && !line.starts_with("@@")) {
            directive(line.substr(1), n);
            return;
        }
        // A doubled @ stands for a text line that begins with one: "@@home" is shown as "@home".
        if (line.starts_with("@@")) line.remove_prefix(1);
        if (!draft_) {
            if (!trim_right(line).empty()) error(n, "text before the first @window");
            return;
        }
        // Even a blank line starts the text: it takes a row of the window, and directives other
        // than @divider and @window are refused after it.
        draft_->text_started = true;
        // A line with a fault has been reported and is left out of the draft, so the checks of the
        // rest of the window still run.
        if (auto t = text_line(line, n)) draft_->lines.push_back(std::move(*t));
    }

    void directive(std::string_view body, int n) {
        const auto w = words(body);
        if (w.empty()) {
            error(n, "empty directive");
            return;
        }
        const std::string_view d = w[0];
        const std::size_t args = w.size() - 1;
        if (d == "window") {
            // The window before is closed first, so its own faults are reported ahead of any fault
            // in this line and it is kept even if the new name is bad.
            finish_window();
            if (args != 1 || !valid_name(w[1])) {
                error(n, "@window takes one name of 1 to 8 characters without blanks");
                draft_.reset();
                skipping_ = true;
                return;
            }
            skipping_ = false;
            draft_.emplace();
            draft_->file = file_;
            draft_->line = n;
            draft_->name = help::normalize_name(w[1]);
            return;
        }
        if (!draft_) {
            if (!skipping_) error(n, "@" + std::string(d) + " before the first @window");
            return;
        }
        if (d == "divider") {
            if (args != 0) error(n, "@divider takes no arguments");
            draft_->text_started = true;
            TextLine t;
            t.line = n;
            t.divider = true;
            draft_->lines.push_back(std::move(t));
            return;
        }
        if (draft_->text_started) {
            error(n, "@" + std::string(d) + " must come before the window's text");
            return;
        }
        if (d == "size") {
            if (args == 1 && w[1] == "auto") {
                draft_->auto_size = true;
                return;
            }
            // The words are read only when there are exactly two arguments. Any other count leaves
            // h and wd empty and ends in the same message as a bad number.
            const auto h = args == 2 ? parse_int(w[1]) : std::nullopt;
            const auto wd = args == 2 ? parse_int(w[2]) : std::nullopt;
            if (!h || !wd || *h < 1 || *h > help::kScreenRows || *wd < 1 || *wd > help::kScreenCols) {
                error(n, "@size takes auto or a height of 1 to 25 and a width of 1 to 80");
                return;
            }
            draft_->auto_size = false;
            draft_->height = *h;
            draft_->width = *wd;
        } else if (d == "place") {
            if (args == 1 && w[1] == "auto") {
                draft_->fixed = false;
                return;
            }
            const auto r = args == 2 ? parse_int(w[1]) : std::nullopt;
            const auto c = args == 2 ? parse_int(w[2]) : std::nullopt;
            if (!r || !c || *r < 1 || *r > help::kScreenRows || *c < 1 || *c > help::kScreenCols) {
                error(n, "@place takes auto or a screen row of 1 to 25 and a column of 1 to 80");
                return;
            }
            draft_->fixed = true;
            draft_->row = *r;
            draft_->col = *c;
            draft_->place_line = n;
        } else if (d == "attr" || d == "link" || d == "strong") {
            const auto v = args == 1 ? parse_hex_byte(w[1]) : std::nullopt;
            if (!v) {
                error(n, "@" + std::string(d) + " takes one attribute in hex, 00 to FF");
                return;
            }
            if (d == "attr") draft_->attr = *v;
            if (d == "link") draft_->link = *v;
            if (d == "strong") draft_->strong = *v;
        } else if (d == "title") {
            // The title is cut from the raw line rather than from the words, so runs of blanks
            // inside it are kept.
            std::string_view t = body.substr(body.find("title") + 5);
            while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
            t = trim_right(t);
            std::size_t bad = 0;
            auto bytes = utf8_to_cp437(t, &bad);
            if (!bytes) {
                error(n, "@title: a character that code page 437 does not have");
                return;
            }
            draft_->title = std::move(*bytes);
            draft_->title_line = n;
        } else if (d == "frame") {
            if (args == 1 && w[1] == "double") {
                draft_->frame = FrameKind::Double;
            } else if (args == 1 && w[1] == "single") {
                draft_->frame = FrameKind::Single;
            } else if (args == 1 && w[1] == "none") {
                draft_->frame = FrameKind::None;
            } else {
                error(n, "@frame takes double, single or none");
            }
        } else {
            error(n, "unknown directive @" + std::string(d));
        }
    }

    // Splits a line into segments, or reports the first fault and returns nothing. "See
    // [[KEYS|this]]." becomes Plain "See ", a Link "this" to KEYS, and Plain ".".
    std::optional<TextLine> text_line(std::string_view utf8, int n) {
        if (const auto tab = utf8.find('\t'); tab != std::string_view::npos) {
            error(n, "column " + std::to_string(tab + 1) + ": a tab (use blanks)");
            return std::nullopt;
        }
        std::size_t bad = 0;
        auto converted = utf8_to_cp437(trim_right(utf8), &bad);
        if (!converted) {
            error(n, "column " + std::to_string(bad + 1) +
                         ": not valid UTF-8, or a character that code page 437 does not have");
            return std::nullopt;
        }
        const std::string_view s = *converted;
        TextLine t;
        t.line = n;
        std::string plain;
        // Ends the plain run collected so far. It must come before a link or strong segment is
        // added, or the segments would be out of order.
        auto flush = [&] {
            if (!plain.empty()) t.segments.push_back(Segment{SegKind::Plain, std::move(plain), {}});
            plain.clear();
        };
        std::size_t i = 0;
        while (i < s.size()) {
            // At the last character compare sees one character instead of two and does not match,
            // so a single [ at the end is plain text.
            if (s.compare(i, 2, "[[") == 0) {
                const std::size_t close = s.find("]]", i + 2);
                if (close == std::string_view::npos) {
                    error(n, "column " + std::to_string(i + 1) + ": [[ without ]]");
                    return std::nullopt;
                }
                const std::string_view inner = s.substr(i + 2, close - i - 2);
                // The first | splits name from text, and later ones belong to the text. Without
                // one, the name as written is also the text shown.
                const std::size_t bar = inner.find('|');
                const std::string_view name = bar == std::string_view::npos ? inner : inner.substr(0, bar);
                const std::string_view shown = bar == std::string_view::npos ? inner : inner.substr(bar + 1);
                if (!valid_name(name)) {
                    error(n, "column " + std::to_string(i + 1) +
                                 ": a cross-reference names a window of 1 to 8 characters without blanks");
                    return std::nullopt;
                }
                if (shown.empty()) {
                    error(n, "column " + std::to_string(i + 1) + ": a cross-reference with no text");
                    return std::nullopt;
                }
                flush();
                Segment seg{SegKind::Link, std::string(shown), help::normalize_name(name)};
                // The window may come later or in another source, so the name is only noted here,
                // with the place to blame if finish does not find it.
                refs_.push_back(Compiler::PendingRef{file_, n, seg.target});
                t.segments.push_back(std::move(seg));
                i = close + 2;
            } else if (s.compare(i, 2, "{{") == 0) {
                const std::size_t close = s.find("}}", i + 2);
                if (close == std::string_view::npos) {
                    error(n, "column " + std::to_string(i + 1) + ": {{ without }}");
                    return std::nullopt;
                }
                flush();
                t.segments.push_back(
                    Segment{SegKind::Strong, std::string(s.substr(i + 2, close - i - 2)), {}});
                i = close + 2;
            } else {
                plain.push_back(s[i]);
                ++i;
            }
        }
        flush();
        return t;
    }

    // Checks the draft and, if nothing is wrong, adds the rendered window. Faults that would make
    // later checks meaningless return at once; the others clear ok, so several can be reported
    // together.
    void finish_window() {
        if (!draft_) return;
        // The draft is moved out and reset first, so that none of the early returns leaves the
        // window open.
        Draft d = std::move(*draft_);
        draft_.reset();
        // Blank lines at the end separate windows in the source; they are not part of the text.
        while (!d.lines.empty() && !d.lines.back().divider && d.lines.back().segments.empty()) {
            d.lines.pop_back();
        }
        const bool framed = d.frame != FrameKind::None;
        const int margin_rows = framed ? 2 : 0;
        // A border column and a blank one on each side.
        const int margin_cols = framed ? 4 : 0;
        int text_width = 0;
        for (const auto& l : d.lines) text_width = std::max(text_width, static_cast<int>(l.width()));
        const int title_room = d.title.empty() ? 0 : static_cast<int>(d.title.size()) + 4;  // blanks, corners
        if (!d.title.empty() && !framed) {
            error(d.title_line, "a window without a frame has no room for a title");
            return;
        }
        if (d.auto_size) {
            // With a frame, 5 lines of at most 30 columns give 7 x 34. A title of 40 characters
            // would raise the width to 44.
            d.height = static_cast<int>(d.lines.size()) + margin_rows;
            d.width = std::max(text_width + margin_cols, title_room);
            // Reached only without a frame: with no lines the height is 0, and with nothing but
            // dividers or empty lines the width is.
            if (d.height < 1 || d.width < 1) {
                error(d.line, "window " + trimmed(d.name) + " has no text");
                return;
            }
            if (d.height > help::kScreenRows || d.width > help::kScreenCols) {
                error(d.line, "window " + trimmed(d.name) + " needs " + std::to_string(d.height) + " x " +
                                  std::to_string(d.width) + ", more than the 25 x 80 screen");
                return;
            }
        }
        // @size accepts 1, but the frame needs two separate rows and columns for its corners.
        if (framed && (d.height < 2 || d.width < 2)) {
            error(d.line, "a framed window is at least 2 x 2");
            return;
        }
        bool ok = true;
        const int inner_rows = d.height - margin_rows;
        const int inner_cols = d.width - margin_cols;
        for (std::size_t i = 0; i < d.lines.size(); ++i) {
            const TextLine& l = d.lines[i];
            if (static_cast<int>(i) >= inner_rows) {
                error(l.line, "window " + trimmed(d.name) + " has room for " + std::to_string(inner_rows) +
                                  " text lines");
                ok = false;
                // The lines after this one would not fit either, so one message is enough.
                break;
            }
            if (!l.divider && static_cast<int>(l.width()) > inner_cols) {
                error(l.line, "text is " + std::to_string(l.width()) + " columns wide; window " +
                                  trimmed(d.name) + " has room for " + std::to_string(inner_cols));
                ok = false;
            }
        }
        if (title_room > d.width) {
            error(d.title_line, "the title is too long for a window " + std::to_string(d.width) + " wide");
            ok = false;
        }
        // Rows and columns count from 1, hence the - 1: a window 7 high fits at row 19, ending on
        // row 25, but not at row 20.
        if (d.fixed &&
            (d.row + d.height - 1 > help::kScreenRows || d.col + d.width - 1 > help::kScreenCols)) {
            error(d.place_line, "a window of " + std::to_string(d.height) + " x " + std::to_string(d.width) +
                                    " at row " + std::to_string(d.row) + ", column " + std::to_string(d.col) +
                                    " runs off the 25 x 80 screen");
            ok = false;
        }
        // out_ also holds the windows of earlier sources, so a name must be unique across all of
        // them. The first window keeps the name.
        for (const auto& w : out_) {
            if (w.name == d.name) {
                error(d.line, "a second window named " + trimmed(d.name));
                ok = false;
            }
        }
        // render writes cells without checking bounds and relies on the checks above, so it must
        // not run on a refused draft.
        if (ok) out_.push_back(help::NamedWindow{d.name, render(d)});
    }

    static std::string trimmed(const std::string& name) { return std::string(trim_right(name)); }

    help::Window render(const Draft& d) {
        help::Window w;
        w.height = d.height;
        w.width = d.width;
        w.fixed = d.fixed;
        w.top = d.row;
        w.left = d.col;
        const std::size_t cells = static_cast<std::size_t>(d.height * d.width);
        w.chars.assign(cells, ' ');
        w.attrs.assign(cells, d.attr);
        const std::uint8_t link = d.link.value_or(d.attr);
        // Bit 3 of a text attribute is the bright foreground: 0x70 becomes 0x78. An attribute that
        // already has it, such as 0x1F, gives strong text that looks no different.
        const std::uint8_t strong = d.strong.value_or(static_cast<std::uint8_t>(d.attr | 0x08));
        auto put = [&](int row, int col, std::uint8_t ch, std::uint8_t attr) {  // 1-based window position
            const std::size_t i = static_cast<std::size_t>((row - 1) * d.width + (col - 1));
            w.chars[i] = ch;
            w.attrs[i] = attr;
        };
        const bool framed = d.frame != FrameKind::None;
        const BoxSet& b = d.frame == FrameKind::Single ? kSingle : kDouble;
        if (framed) {
            // The edges leave out the corners, which are put separately; at a width of 2 this loop
            // does nothing.
            for (int c = 2; c < d.width; ++c) {
                put(1, c, b.horizontal, d.attr);
                put(d.height, c, b.horizontal, d.attr);
            }
            for (int r = 2; r < d.height; ++r) {
                put(r, 1, b.vertical, d.attr);
                put(r, d.width, b.vertical, d.attr);
            }
            put(1, 1, b.top_left, d.attr);
            put(1, d.width, b.top_right, d.attr);
            put(d.height, 1, b.bottom_left, d.attr);
            put(d.height, d.width, b.bottom_right, d.attr);
            if (!d.title.empty()) {
                const std::string t = " " + d.title + " ";
                // Centred, with an odd column left over on the right. In a width of 21, "Help"
                // with its blanks takes 6 columns from column 8, leaving 7 before and 8 after.
                // title_room ensures that the corners stay visible.
                const int start = (d.width - static_cast<int>(t.size())) / 2 + 1;
                for (std::size_t i = 0; i < t.size(); ++i) {
                    put(1, start + static_cast<int>(i), static_cast<std::uint8_t>(t[i]), strong);
                }
            }
        }
        // The first text cell, matching the margins in finish_window: with a frame, text runs from
        // column 3 to width - 2.
        const int row0 = framed ? 2 : 1;
        const int col0 = framed ? 3 : 1;
        for (std::size_t i = 0; i < d.lines.size(); ++i) {
            const TextLine& l = d.lines[i];
            const int row = row0 + static_cast<int>(i);
            if (l.divider) {
                // A divider crosses the margins too, and in a framed window its ends then become
                // tees that join the border.
                for (int c = 1; c <= d.width; ++c) put(row, c, framed ? b.horizontal : 0xC4, d.attr);
                if (framed) {
                    put(row, 1, b.tee_left, d.attr);
                    put(row, d.width, b.tee_right, d.attr);
                }
                continue;
            }
            int col = col0;
            for (const auto& seg : l.segments) {
                const std::uint8_t a = seg.kind == SegKind::Link     ? link
                                       : seg.kind == SegKind::Strong ? strong
                                                                     : d.attr;
                if (seg.kind == SegKind::Link) {
                    // Recorded before the loop below moves col, so the reference holds the column
                    // where its text starts.
                    w.xrefs.push_back(
                        help::CrossRef{row, col, static_cast<int>(seg.text.size()), seg.target});
                }
                for (char ch : seg.text) put(row, col++, static_cast<std::uint8_t>(ch), a);
            }
        }
        // The window is still returned and added; it is the diagnostic that keeps the help file
        // from being written.
        if (w.xrefs.size() > 255) error(d.line, "more than 255 cross-references in one window");
        return w;
    }

    std::string file_;
    std::vector<help::NamedWindow>& out_;
    std::vector<Compiler::PendingRef>& refs_;
    std::vector<Diagnostic>& diags_;
    std::optional<Draft> draft_;
    bool skipping_ = false;  // after a bad @window: its directives are not reported again
};

}  // namespace

std::string Diagnostic::text() const {
    // A fault of the whole run, such as having no windows at all, has no file or line to show.
    if (file.empty()) return message;
    return file + ":" + std::to_string(line) + ": " + message;
}

void Compiler::error(std::string_view file, int line, std::string message) {
    diagnostics_.push_back(Diagnostic{std::string(file), line, std::move(message)});
}

void Compiler::add_source(std::string_view file_name, std::string_view text) {
    SourceReader reader(file_name, windows_, refs_, diagnostics_);
    reader.read(text);
}

// Meant to be called once, after the last source: a second call would report the unknown
// references again.
std::vector<help::NamedWindow> Compiler::finish() {
    std::set<std::string> names;
    // Only accepted windows are here, so references to a window that was refused are reported as
    // unknown as well.
    for (const auto& w : windows_) names.insert(w.name);
    for (const auto& r : refs_) {
        if (!names.contains(r.target)) {
            error(r.file, r.line, "unknown cross-reference " + std::string(trim_right(r.target)));
        }
    }
    // Said only when nothing else was reported, since an earlier fault may be the reason that no
    // window is left.
    if (windows_.empty() && diagnostics_.empty()) error("", 0, "no windows in the sources");
    return windows_;
}

}  // namespace homeinv::help_compiler
