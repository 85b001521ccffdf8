/*
 * Answers help requests: finds the help file, reads it whole and lets the user move through its
 * windows until help is closed. A request passes from the handler set by install_help to
 * Reader::request, which settles the file and its index, and then to Reader::show, which loads
 * windows by name and runs the key loop. The Reader keeps path and index between requests, while
 * the file's bytes are read afresh each time. Windows are drawn over the screen as it was when
 * help opened.
 */
#include "platform/help/help.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/help/help_format.h"

#ifndef HOMEINV_HELP_DIR
#define HOMEINV_HELP_DIR ""
#endif

namespace homeinv {
namespace help {
namespace {

// No help file comes near this; anything larger is not one.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

const std::string kReturnName = "RETURN  ";
const std::string kBlankName = "        ";

constexpr std::string_view kNoHelp = "No help is available";
constexpr std::string_view kNotFound = "Help file cannot be found";
constexpr std::string_view kNoTopic = "No help for this topic can be found";

// The whole of a regular file, or nothing when it cannot be opened or read.  Opened without blocking so
// that a FIFO or device of that name along PATH cannot hang the program; anything but a regular file is
// passed over.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    // Declared only once fd is known to be valid, so each return below closes it, and so does an
    // exception from the allocation.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // A read may give less than was asked for, hence the loop. An empty file skips it and comes
    // back as an empty vector, not as nothing, so request ends its search there and parse_index
    // refuses it.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // the file shrank meanwhile: what was read is the file
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::filesystem::path exe_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

// Gives -1 for a key without a character. Characters outside a-z pass unchanged: 'q' (0x71) gives
// 'Q' (0x51), and the key 0x241 gives 0x41, 'A'.
int upper_letter(keys::Key k) {
    int c = -1;
    if (keys::is_character(k)) {
        c = k;
    } else if ((k & 0xFF00) == 0x200 || (k & 0xFF00) == 0x400) {
        c = k & 0xFF;  // Ctrl- and Alt-letters carry the upper-case letter
    }
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    return c;
}

// The state of the reader for one run: the file found at the first request and its index.
struct Reader {
    std::string help_file;  // the SET_HELP name the kept index belongs to
    // Set only together with index, once a file has parsed; while it is empty, each request
    // searches again.
    std::optional<std::filesystem::path> path;
    Index index;
    bool active = false;  // a help window is showing (F1 inside it does nothing)

    void request(Runtime& rt, std::string_view name);
    void show(Runtime& rt, std::span<const std::uint8_t> file, const std::string& name);
};

// Lowers the flag on every way out of show, an exception included; left up, it would make request
// ignore all later calls.
struct ActiveGuard {
    bool& flag;
    explicit ActiveGuard(bool& f) : flag(f) { flag = true; }
    ~ActiveGuard() { flag = false; }
    ActiveGuard(const ActiveGuard&) = delete;
    ActiveGuard& operator=(const ActiveGuard&) = delete;
};

void Reader::request(Runtime& rt, std::string_view raw_name) {
    const std::string name = normalize_name(raw_name);
    if (name == kReturnName || name == kBlankName || active) return;

    const std::string file_name = rt.help_file();
    // The index holds offsets into one particular file, so it goes together with the path when the
    // name changes.
    if (file_name != help_file) {
        help_file = file_name;
        path.reset();
        index = {};
    }

    std::optional<std::vector<std::uint8_t>> bytes;
    if (!path) {
        const char* env = std::getenv("PATH");
        // Unreadable candidates are passed over, but the first readable one ends the search. If
        // its index is refused, path stays empty and the next request starts over.
        for (const auto& candidate : search_paths(help_file, env ? env : "", HOMEINV_HELP_DIR, exe_dir())) {
            bytes = read_regular_file(candidate);
            if (!bytes) continue;
            auto parsed = parse_index(*bytes);
            if (!parsed) {
                bytes.reset();
                break;  // the first file that opens is the help file, usable or not
            }
            path = candidate;
            index = std::move(*parsed);
            break;
        }
        if (!path) {
            rt.MESSAGE_BOX(kNoHelp);
            return;
        }
    } else {
        bytes = read_regular_file(*path);
        if (!bytes) {
            rt.MESSAGE_BOX(kNotFound);
            return;
        }
    }
    show(rt, *bytes, name);
}

// One help window as it is on the screen, with its highlighted cross-reference.
struct Shown {
    std::string name;
    Window window;
    std::size_t selected = 0;
};

// Needs a non-empty list. With rows 3, 5 and 9, Down from 5 goes to 9, and Down from 9 wraps to 3.
// On that row the nearest starting column wins: from column 10, column 4 (distance 6) beats 18
// (distance 8); a tie goes to the earlier in the list.
std::size_t vertical_neighbour(const std::vector<CrossRef>& xs, std::size_t from, bool down) {
    const CrossRef& cur = xs[from];
    // The nearest row beyond the current one in that direction, or, wrapping, the farthest row the other way.
    std::optional<int> target_row;
    for (const auto& x : xs) {
        const bool beyond = down ? x.row > cur.row : x.row < cur.row;
        if (beyond && (!target_row || (down ? x.row < *target_row : x.row > *target_row))) target_row = x.row;
    }
    if (!target_row) {
        // Gives the topmost row for Down and the bottommost for Up; when all references share one
        // row, that is the current row again.
        for (const auto& x : xs) {
            if (!target_row || (down ? x.row < *target_row : x.row > *target_row)) target_row = x.row;
        }
    }
    std::size_t best = from;
    int best_distance = -1;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (xs[i].row != *target_row) continue;
        const int d = std::abs(xs[i].col - cur.col);
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// Starts from a copy of the frame beneath, so a smaller window leaves no trace of a larger one.
// Cells are written without bounds checks, relying on the limits kept by parse_window and
// place_help_window.
Frame draw(const Frame& beneath, const Shown& s, Position at) {
    Frame f = beneath;
    const Window& w = s.window;
    for (int r = 0; r < w.height; ++r) {
        for (int c = 0; c < w.width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * w.width + c);
            f.cells[static_cast<std::size_t>(at.row - 1 + r)][static_cast<std::size_t>(at.col - 1 + c)] =
                Cell{w.chars[i], w.attrs[i]};
        }
    }
    if (!w.xrefs.empty()) {
        const CrossRef& x = w.xrefs[s.selected];
        for (int c = 0; c < x.length; ++c) {
            // Both positions count from 1 and the cells from 0, hence the 2: window row 5 and
            // reference row 2 give cells[5], the sixth screen row.
            Cell& cell = f.cells[static_cast<std::size_t>(at.row + x.row - 2)]
                                [static_cast<std::size_t>(at.col + x.col - 2 + c)];
            cell.attr = reverse_attr(cell.attr);
        }
    }
    f.cursor_visible = false;
    return f;
}

std::optional<Window> load(const Index& index, std::span<const std::uint8_t> file, const std::string& name) {
    const auto offset = index.find(name);
    if (!offset) return std::nullopt;
    return parse_window(file, index.mark, *offset);
}

void Reader::show(Runtime& rt, std::span<const std::uint8_t> file, const std::string& name) {
    auto first = load(index, file, name);
    if (!first) {
        rt.MESSAGE_BOX(kNoTopic);
        return;
    }
    ActiveGuard guard(active);
    const Frame saved = rt.save_screen();
    const Area area = rt.last_area();
    std::vector<Shown> stack;  // the windows followed to, the one showing last
    stack.push_back(Shown{name, std::move(*first), 0});

    for (;;) {
        // These references go stale when the stack grows or shrinks, so each branch that changes
        // it continues at once and they are taken anew.
        Shown& s = stack.back();
        const Window& w = s.window;
        const Position at = w.fixed ? Position{w.top, w.left} : place_help_window(area, w.height, w.width);
        rt.restore_screen(draw(saved, s, at));
        const keys::Key k = rt.wait_key();
        const std::size_t n = w.xrefs.size();

        if (k == keys::Esc || k == keys::CtrlEsc) break;
        if (k == keys::F1 || k == keys::ShiftF1) continue;  // help is showing already
        if (k == keys::PgUp) {
            if (stack.size() > 1) {
                stack.pop_back();
            } else {
                rt.BEEP();
            }
            continue;
        }
        // Must come before the code below, which takes remainders by n and reads
        // xrefs[s.selected].
        if (n == 0) {
            if (k == keys::Enter || k == keys::CtrlEnter) break;
            rt.BEEP();
            continue;
        }
        // Here continue starts the next turn of the key loop, with a redraw; only default falls
        // out into the letter search.
        switch (k) {
            case keys::Enter:
            case keys::CtrlEnter:
            case keys::PgDn: {
                const std::string target = w.xrefs[s.selected].target;
                auto next = load(index, file, target);
                if (!next) {
                    rt.MESSAGE_BOX(kNoTopic);
                } else {
                    stack.push_back(Shown{target, std::move(*next), 0});
                }
                continue;
            }
            case keys::Right:
            case keys::Tab:
                s.selected = (s.selected + 1) % n;
                continue;
            case keys::Left:
            case keys::ShiftTab:
                // Adding n first keeps the unsigned index from passing below zero: with 3
                // references, 0 goes to (0 + 3 - 1) % 3 = 2.
                s.selected = (s.selected + n - 1) % n;
                continue;
            case keys::Down:
            case keys::Up:
                s.selected = vertical_neighbour(w.xrefs, s.selected, k == keys::Down);
                continue;
            case keys::Home:
                s.selected = 0;
                continue;
            case keys::End:
                s.selected = n - 1;
                continue;
            default:
                break;
        }
        const int letter = upper_letter(k);
        bool moved = false;
        if (letter >= 0) {
            // Tests the highlighted reference last: with 4 references and 2 highlighted, the order
            // is 3, 0, 1, 2. Repeating a letter thus steps through the matches, and a sole match
            // already highlighted does not beep.
            for (std::size_t step = 1; step <= n && !moved; ++step) {
                const std::size_t i = (s.selected + step) % n;
                const CrossRef& x = w.xrefs[i];
                int c = w.chars[static_cast<std::size_t>((x.row - 1) * w.width + (x.col - 1))];
                if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
                if (c == letter) {
                    s.selected = i;
                    moved = true;
                }
            }
        }
        if (!moved) rt.BEEP();
    }
    rt.restore_screen(saved);
}

}  // namespace

std::vector<std::filesystem::path> search_paths(std::string_view help_file, std::string_view path_env,
                                                const std::filesystem::path& install_dir,
                                                const std::filesystem::path& exe_dir) {
    std::vector<std::filesystem::path> out;
    if (help_file.empty()) return out;
    out.emplace_back(std::string(help_file));
    // "C:\HELP\A.HLP" gives "A.HLP". A name ending in a separator has no bare part, and then only
    // the name as given is tried.
    const std::size_t cut = help_file.find_last_of("\\/:");
    const std::string bare(cut == std::string_view::npos ? help_file : help_file.substr(cut + 1));
    if (bare.empty()) return out;
    out.emplace_back(bare);
    std::size_t start = 0;
    // After the last entry start becomes size() + 1, which ends the loop before substr could
    // throw.
    while (start <= path_env.size()) {
        std::size_t end = path_env.find_first_of(":;", start);
        if (end == std::string_view::npos) end = path_env.size();
        const std::string_view dir = path_env.substr(start, end - start);
        if (!dir.empty()) out.push_back(std::filesystem::path(std::string(dir)) / bare);
        start = end + 1;
    }
    if (!install_dir.empty()) out.push_back(install_dir / bare);
    if (!exe_dir.empty()) {
        out.push_back(exe_dir / bare);  // the build tree
        out.push_back(exe_dir.parent_path() / "share" / "homeinv" /
                      bare);  // an installed tree moved elsewhere
    }
    return out;
}

// Column and row are chosen separately. For an area at column 10, 20 wide, a window 40 wide would
// end at column 69, so left is 30. With the area at column 50 it would end at 109, so it goes
// left, to columns 10 to 49.
Position place_help_window(const Area& last, int height, int width) {
    const int ar = last.row;
    const int ac = last.col;
    const int aw = last.width;
    int left;
    if (ac + aw + width - 1 < 81) {
        left = ac + aw;
    } else if (ac - width > 0) {
        left = ac - width;
    } else {
        left = 41 - width / 2;
    }
    int top;
    // From row 10 a window 15 high takes rows 11 to 25; from row 20 one 8 high goes above, to rows
    // 12 to 19.
    if (ar + height < 26) {
        top = ar + 1;
    } else if (ar - height > 0) {
        top = ar - height;
    } else {
        top = 13 - height / 2;
    }
    // An area off the screen (it never is) must not put the window there.
    left = std::clamp(left, 1, std::max(1, kScreenCols - width + 1));
    top = std::clamp(top, 1, std::max(1, kScreenRows - height + 1));
    return Position{top, left};
}

}  // namespace help

void install_help(Runtime& rt) {
    // The handler owns the Reader through the captured pointer, so the kept index lives as long as
    // the handler, and copies of it share one Reader.
    auto reader = std::make_shared<help::Reader>();
    rt.set_help_handler([reader](Runtime& r, std::string_view name) { reader->request(r, name); });
}

}  // namespace homeinv
