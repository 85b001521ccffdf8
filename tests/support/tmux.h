// A program run in a real pseudo-terminal: a detached tmux session on a private server.
//
// The command runs at a fixed size in a given folder with given environment.  Keys go in by tmux key
// name, as literal text or as raw bytes; the screen comes back as UTF-8 rows, with attributes as escape
// sequences, and the cursor.  After the command ends the pane stays open, so the test can still look at
// the terminal it left behind: its exit code, `stty -a` as run right after it, the alternate screen.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace homeinv::test {

struct TmuxOptions {
    std::vector<std::string> command;                      // the program and its arguments
    std::filesystem::path cwd;                             // empty: the current folder
    std::vector<std::pair<std::string, std::string>> env;  // set for the command
    std::vector<std::string> unset_env;                    // removed for the command
    std::vector<std::string> config;                       // more lines for the server's tmux.conf
    int width = 80;
    int height = 25;
};

class TmuxSession {
  public:
    // True when a tmux program can be run.
    static bool available();

    explicit TmuxSession(TmuxOptions options);
    ~TmuxSession();  // ends the server and everything in it
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Keys by tmux name ("Enter", "C-Enter", "F1", "M-a", "BTab"), in one send-keys each call.
    void send_keys(const std::vector<std::string>& names);
    void send_key(const std::string& name) { send_keys({name}); }
    void send_text(std::string_view utf8);    // typed literally
    void send_bytes(std::string_view bytes);  // exactly these bytes, whatever they are
    // Pastes the text as a terminal does: inside the bracketed-paste markers when the program asked for
    // them (any length; it goes through a file and a tmux buffer).
    void paste(std::string_view text);

    std::vector<std::string> screen_rows() const;  // one UTF-8 string per row, trailing blanks dropped
    std::string screen() const;                    // the rows, each ending in a newline
    std::string screen_with_attributes() const;    // the same with SGR sequences (capture-pane -e)

    // Polls the screen until it contains the text or the condition holds; false on timeout.
    bool wait_for_text(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Cursor {
        int row = 0;  // 1-based
        int col = 0;
        bool visible = false;
    };
    Cursor cursor() const;
    bool alternate_screen() const;
    std::string display(const std::string& format) const;  // display-message -p

    // The command's exit code once it has ended (128 + n after signal n), nothing on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // `stty -a` as run in the pane right after the command ended (empty before).
    std::string stty_after_exit() const;

    void resize(int width, int height);

    // Runs any tmux command on this server; returns its output; throws std::runtime_error on failure.
    std::string tmux(const std::vector<std::string>& args) const;

  private:
    TempDir dir_;
    std::string socket_;
    std::string target_;
};

}  // namespace homeinv::test
