// The result of an operation that may fail, for the companion commands and what they call: ok, or a
// message for the user and a code.  The message names files and what went wrong, never a command; the
// command puts its own name in front and what it left undone after ("...; nothing was imported").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace homeinv::data {

class [[nodiscard]] Status {
  public:
    Status() = default;  // ok
    static Status error(std::string message, int code = -1) { return Status(std::move(message), code); }
    // "cannot write PATH: No space left on device": what was refused, the path and the system's words.
    static Status os(int errno_value, std::string_view what, const std::filesystem::path& path);

    bool ok() const { return code_ == 0; }
    int code() const { return code_; }  // errno, an error code of the keyed files, or -1
    const std::string& message() const { return message_; }

    // The same failure with more said after it ("; nothing was renamed").
    Status and_then(std::string_view more) const {
        return ok() ? *this : Status(message_ + std::string(more), code_);
    }

  private:
    Status(std::string message, int code) : code_(code == 0 ? -1 : code), message_(std::move(message)) {}
    int code_ = 0;
    std::string message_;
};

// The operating system's words for errno: the one place they are asked for.
std::string os_error_text(int errno_value);

}  // namespace homeinv::data
