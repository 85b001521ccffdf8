// Where a companion command's data goes: standard output, or a file given with -o.  Written through a
// buffer, and whole or not at all: a file is replaced only once complete (AtomicOutputFile), and what is
// bound for standard output waits in an unnamed temporary file until the command has succeeded, so a
// command that fails half way leaves no partial output anywhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/cli/context.h"
#include "tools/cli/output_file.h"

namespace homeinv::tools {

class OutputSink {
  public:
    // To ctx.out, or to `file` through ctx.fs.
    OutputSink(const CommandContext& ctx, std::optional<std::filesystem::path> file);
    ~OutputSink();
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    data::Status open();
    // Keeps the bytes; a fault is kept and reported by finish() (and by ok()).
    void write(std::string_view bytes) {
        if (!error_.empty()) return;
        buffer_.append(bytes);
        if (buffer_.size() >= kBuffer) flush();
    }
    bool ok() const { return error_.empty(); }
    // Sends everything on; not ok when any write failed.
    data::Status finish();
    // True when the bytes go to standard output and that is a terminal.
    bool to_terminal() const { return !file_ && terminal_; }

  private:
    static constexpr std::size_t kBuffer = 256 * 1024;
    void flush();

    std::ostream& out_;
    std::optional<std::filesystem::path> file_;
    AtomicOutputFile atomic_;
    std::FILE* spool_ = nullptr;
    bool terminal_ = false;
    std::string buffer_;
    std::string error_;  // the first fault, kept for finish()
};

// Text from the files or the command line made safe to show on a terminal: control characters (C0,
// DEL and C1) become visible escapes such as \x1B; everything else is kept.  With `utf8` the text is
// read as UTF-8: a C1 control it encodes becomes \u009B, and a byte of 0x80-0x9F outside a well-formed
// sequence \x9B; without, each byte is a character of a code page.
std::string visible(std::string_view text, bool utf8 = true);

}  // namespace homeinv::tools
