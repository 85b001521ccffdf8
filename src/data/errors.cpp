/*
 * Turns operating-system errors into the program's numeric codes and codes into message text. A
 * failed call's errno goes through code_from_errno, whose result then picks the wording in
 * error_text; errno_message appends the system's own words, and read_fault packs code and message
 * into an OpenFault. No state is kept between calls, so they can be made in any order.
 */
#include "data/errors.h"

#include <cerrno>

#include "data/status.h"

namespace homeinv::data {

std::string error_text(int code) {
    switch (code) {
        case err::kOk:
            return "";
        case err::kFileNotFound:
            return "FILE NOT FOUND";
        case err::kPathNotFound:
            return "PATH NOT FOUND";
        case err::kTooManyOpenFiles:
            return "TOO MANY OPEN FILES";
        case err::kAccessDenied:
            return "ACCESS DENIED";
        case err::kDataFileMismatch:
            return "DATA FILE DOES NOT MATCH PROGRAM";
        case err::kDiskFull:
            return "DISK FULL";
        case err::kWriteFault:
            return "WRITE FAULT";
        case err::kReadFault:
            return "READ FAULT";
        case err::kFileInUse:
            return "FILE IN USE BY ANOTHER PROGRAM";
        case err::kRecordNotAvailable:
            return "RECORD NOT AVAILABLE";
        case err::kRecordNotFound:
            return "RECORD NOT FOUND";
        case err::kInvalidDataFile:
            return "INVALID DATA FILE";
        case err::kInvalidKeyFile:
            return "INVALID KEY FILE";
        case err::kDuplicateKey:
            return "CREATES DUPLICATE KEY";
        case err::kInvalidKeyDeclaration:
            return "INVALID KEY DECLARATION";
        case err::kInvalidFilename:
            return "INVALID FILENAME";
        case err::kKeyFileMustBeRebuilt:
            return "KEY FILE MUST BE REBUILT";
        case err::kInvalidRecordDeclaration:
            return "INVALID RECORD DECLARATION";
        case err::kFileAlreadyOpen:
            return "FILE ALREADY OPEN";
        case err::kNoCreateAttribute:
            return "NO CREATE ATTRIBUTE";
        case err::kExclusiveAccessRequired:
            return "EXCLUSIVE ACCESS REQUIRED";
        case err::kFileOpenedReadOnly:
            return "FILE OPENED READ-ONLY";
        // A code without a case still gets a readable text: 99 gives "ERROR 99".
        default:
            return "ERROR " + std::to_string(code);
    }
}

int code_from_errno(int e, IoKind kind) {
    switch (e) {
        case 0:
            return err::kOk;
        case ENOENT:
            return err::kFileNotFound;
        case ENOTDIR:
        case ELOOP:
            return err::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return err::kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return err::kAccessDenied;
        case ENAMETOOLONG:
        // Here the operation decides: on an open the name is blamed (45), otherwise the code is
        // 29.
        case EINVAL:
            return kind == IoKind::Open ? err::kInvalidFilename : err::kWriteFault;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return err::kDiskFull;
        // On Linux EAGAIN has the same value, so it lands here too, and a separate case for it
        // would not compile.
        case EWOULDBLOCK:
            return err::kFileInUse;
        default:
            return kind == IoKind::Read ? err::kReadFault : err::kWriteFault;
    }
}

// Higher digits that do not fit are dropped: 0x1234 in two digits gives "0x34". At most 8 digits
// may be asked for, since shifting a 32-bit value by 32 or more is undefined.
std::string hex_digits(std::uint32_t v, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x" + std::string(static_cast<std::size_t>(digits), '0');
    // Fills from the right, lowest four bits first: for 0xA0 in four digits, i = 0 writes the last
    // 0 and i = 1 the A, giving "0x00A0".
    for (int i = 0; i < digits; ++i)
        s[s.size() - 1 - static_cast<std::size_t>(i)] = kDigits[(v >> (4 * i)) & 0xF];
    return s;
}

OpenFault read_fault(int e, const char* what) {
    const int code = code_from_errno(e, IoKind::Read);
    // Filled by position, so the order must follow OpenFault's members: fatal is true, mendable
    // false, io true.
    return {code, true, errno_message(code, e), what, false, true};
}

std::string errno_message(int code, int e) {
    std::string text = error_text(code);
    // With errno 0 the code's text stands alone, without parentheses.
    if (e != 0) text += " (" + os_error_text(e) + ")";
    return text;
}

}  // namespace homeinv::data
