// Error codes and their texts (the platform's error list), and the fatal error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace homeinv::data {

namespace err {
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kDataFileMismatch = 27;  // "DATA FILE DOES NOT MATCH PROGRAM"
inline constexpr int kFileInUse = 32;         // another program owns the files (sharing violation)
inline constexpr int kRecordNotAvailable = 33;
inline constexpr int kRecordNotFound = 35;
inline constexpr int kInvalidDataFile = 36;
inline constexpr int kInvalidKeyFile = 38;
inline constexpr int kDuplicateKey = 40;
inline constexpr int kInvalidKeyDeclaration = 42;
inline constexpr int kInvalidFilename = 45;
inline constexpr int kKeyFileMustBeRebuilt = 46;
inline constexpr int kInvalidRecordDeclaration = 47;
inline constexpr int kFileAlreadyOpen = 51;
inline constexpr int kNoCreateAttribute = 54;
inline constexpr int kExclusiveAccessRequired = 63;
inline constexpr int kFileOpenedReadOnly = 67;
inline constexpr int kDiskFull = 28;  // a write ran out of space (also reported by a failing sync)
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
}  // namespace err

// The message text of an error code ("FILE NOT FOUND", "RECORD NOT FOUND", ...); blank for 0.
std::string error_text(int code);

// What the program was doing when the operating system refused: decides the code of an unspecific errno.
enum class IoKind { Open, Read, Write };

// The one place where an operating-system error (errno) becomes one of the codes above.
int code_from_errno(int e, IoKind kind);

// The text of a code followed by the operating system's own words for errno, for the fatal error report:
// "DISK FULL (No space left on device)".
std::string errno_message(int code, int e);

// "0x" and the number in that many hexadecimal digits: 0x00A0.
std::string hex_digits(std::uint32_t v, int digits);

// One of OPEN's checks that a file fails: the code OPEN gives for it (returned to the caller, or fatal:
// the program stops), OPEN's message, and what the check saw, in words, for the integrity check.
struct OpenFault {
    int code = 0;
    bool fatal = false;
    std::string message;  // "INVALID DATA FILE (SLOTS IN USE PAST THE END OF THE FILE)"
    std::string found;    // where and what: "header: slots in use 1000, the file holds 12"
    // The repair mends it: a counter it recounts from the slots, or a busy marker or lock bit that it
    // clears once it holds the file's lock itself.
    bool mendable = false;
    // A read of the file failed (`found` says which): the check names the error, not a refusal.
    bool io = false;
};

// A read that failed during those checks: fatal, in the operating system's words as well.
OpenFault read_fault(int e, const char* what);

// A failure that no procedure handles: the program ends with the error report (code, message, file)
// and exit code 255.
class FatalError : public std::runtime_error {
  public:
    FatalError(int code, std::string message, std::string file)
        : std::runtime_error(message), code_(code), message_(std::move(message)), file_(std::move(file)) {}
    int code() const { return code_; }
    const std::string& message() const { return message_; }  // e.g. "INVALID DATA FILE", "ERROR IN GETNODE"
    const std::string& file() const { return file_; }

  private:
    int code_;
    std::string message_;
    std::string file_;
};

}  // namespace homeinv::data
