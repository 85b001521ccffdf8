/*
 * Gathers output in buffer_ and lets the destination see it only in finish(): a named file goes
 * through atomic_ and its commit, anything else through a temporary spool that is copied to out_
 * at the end. open() must succeed first, because flush() and finish() use the spool without a null
 * check. The first failure stays in error_, stops later flushes and is reported by finish().
 * visible() works separately, turning control characters into printable escapes.
 */
#include "tools/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

namespace homeinv::tools {

OutputSink::OutputSink(std::ostream& out, std::optional<std::filesystem::path> file)
    : out_(out), file_(std::move(file)), terminal_(&out == &std::cout && ::isatty(STDOUT_FILENO) == 1) {}

OutputSink::~OutputSink() {
    // Closing a tmpfile() stream also deletes its file.
    if (spool_ != nullptr) std::fclose(spool_);
}

bool OutputSink::open(std::string* error) {
    if (file_) return atomic_.open(*file_, error);
    spool_ = std::tmpfile();
    if (spool_ == nullptr) {
        *error = std::string("cannot make a temporary file for the output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void OutputSink::flush() {
    if (buffer_.empty() || !error_.empty()) return;
    if (file_) {
        if (!atomic_.write(buffer_, &error_) && error_.empty()) error_ = "cannot write the output";
    } else if (std::fwrite(buffer_.data(), 1, buffer_.size(), spool_) != buffer_.size()) {
        error_ = std::string("cannot keep the output in a temporary file: ") + std::strerror(errno);
    }
    buffer_.clear();
}

bool OutputSink::finish(std::string* error) {
    flush();
    if (error_.empty() && file_) {
        if (!atomic_.commit(&error_) && error_.empty()) error_ = "cannot write the output";
    } else if (error_.empty()) {
        // C requires a reposition between writing a stream and reading it, and the copy must start
        // at byte 0.
        if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
            error_ = std::string("cannot read the output back: ") + std::strerror(errno);
        } else {
            std::vector<char> chunk(kBuffer);
            for (;;) {
                const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), spool_);
                if (n > 0) out_.write(chunk.data(), static_cast<std::streamsize>(n));
                // A short read means end of file or an error, which ferror() tells apart below.
                if (n < chunk.size()) break;
            }
            if (std::ferror(spool_)) error_ = "cannot read the output back";
            out_.flush();
            if (!out_) error_ = "cannot write the output";
        }
    }
    *error = error_;
    return error_.empty();
}

std::string visible(std::string_view text, bool utf8) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = utf8 && c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80 && c <= 0x9F)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c1) {
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[d >> 4];
            out += kHex[d & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace homeinv::tools
