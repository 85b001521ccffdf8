/*
 * Builds failures from errno values; an errno of 0 still gives a failure, since the constructor
 * stores -1 instead.
 */
#include "data/status.h"

#include <cstring>

namespace homeinv::data {

std::string os_error_text(int errno_value) {
    return std::strerror(errno_value);
}

Status Status::os(int errno_value, std::string_view what, const std::filesystem::path& path) {
    return Status(std::string(what) + " " + path.string() + ": " + os_error_text(errno_value), errno_value);
}

}  // namespace homeinv::data
