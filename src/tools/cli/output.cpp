/*
 * Gathers a command's output in memory, moves it in blocks to an AtomicOutputFile or a spool file,
 * and releases it to its destination only in finish(). open() has to succeed before the first
 * flush, because spool_ is null and no target is open until then. The first error is kept in
 * error_, which stops later writes and keeps finish() from releasing anything. visible() works
 * apart from the sink, on text meant for display.
 */
#include "tools/cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "platform/console/cp437.h"

namespace homeinv::tools {

// isatty() asks about the process's own descriptor, so it counts only when ctx.out is std::cout
// itself; another stream is never taken for a terminal.
OutputSink::OutputSink(const CommandContext& ctx, std::optional<std::filesystem::path> file)
    : out_(ctx.out),
      file_(std::move(file)),
      atomic_(ctx.fs ? *ctx.fs : data::FileSystem::real()),
      terminal_(&ctx.out == &std::cout && ::isatty(STDOUT_FILENO) == 1) {}

OutputSink::~OutputSink() {
    if (spool_ != nullptr) std::fclose(spool_);
}

data::Status OutputSink::open() {
    if (file_) return atomic_.open(*file_);
    spool_ = std::tmpfile();
    if (spool_ == nullptr)
        return data::Status::error(
            "cannot make a temporary file for the output: " + data::os_error_text(errno), errno);
    return {};
}

void OutputSink::flush() {
    if (buffer_.empty() || !error_.empty()) return;
    if (file_) {
        // An empty message stands for success here, as in finish().
        error_ = atomic_.write(buffer_).message();
    } else if (std::fwrite(buffer_.data(), 1, buffer_.size(), spool_) != buffer_.size()) {
        error_ = "cannot keep the output in a temporary file: " + data::os_error_text(errno);
    }
    buffer_.clear();
}

data::Status OutputSink::finish() {
    flush();
    if (error_.empty() && file_) {
        error_ = atomic_.commit().message();
    } else if (error_.empty()) {
        // The spool was only written so far: C requires a flush or a seek before the same stream
        // is read, and reading has to start at byte 0.
        if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
            error_ = "cannot read the output back: " + data::os_error_text(errno);
        } else {
            std::vector<char> chunk(kBuffer);
            for (;;) {
                const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), spool_);
                if (n > 0) out_.write(chunk.data(), static_cast<std::streamsize>(n));
                // A short read means the end or a fault; ferror() below tells which.
                if (n < chunk.size()) break;
            }
            if (std::ferror(spool_)) error_ = "cannot read the output back";
            // Flushed before the stream is tested, so that a fault in bytes still buffered is
            // noticed.
            out_.flush();
            if (!out_) error_ = "cannot write the output";
        }
    }
    return error_.empty() ? data::Status() : data::Status::error(error_);
}

std::string visible(std::string_view text, bool utf8) {
    static const char* const kHex = "0123456789ABCDEF";
    auto escape = [](std::string& out, std::string_view prefix, unsigned char c) {
        out += prefix;
        // High half first: 0x1B gives 1, then 11, which is B.
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(out, "\\x", c);
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // In UTF-8 a well-formed sequence is text, but for the C1 controls it encodes; a byte of
        // 0x80-0x9F outside one is a C1 control to a terminal that reads bytes, as in a code page.
        std::size_t length = 0;
        const std::optional<char32_t> code_point = utf8 ? decode_utf8(text.substr(i), &length) : std::nullopt;
        if (code_point && *code_point <= 0x9F) {
            escape(out, "\\u00", static_cast<unsigned char>(*code_point));
            // The loop's own ++i takes the last byte of the sequence.
            i += length - 1;
        } else if (code_point) {
            out.append(text.substr(i, length));
            i += length - 1;
        } else if (c <= 0x9F) {
            escape(out, "\\x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace homeinv::tools
