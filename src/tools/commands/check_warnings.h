// The loose ends of an inventory whose files are sound, which `homeinv check` reports as warnings:
//   - a room spelled in more than one way by the items (they compare as one room, but the printed
//     inventory starts a new group at each change of spelling);
//   - items whose room is not in the room list (or that have no room);
//   - the same serial number (ignoring letter case) on more than one item.
// One line per warning, "warning: ...", in key order of the rooms, then the serial numbers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace homeinv::data {
class FileSystem;
}

namespace homeinv::tools {

// Reads the items in key order (twice when serial numbers may repeat) and looks their rooms up in the
// room list; memory stays that of a 4-byte hash per serial number.  Faults of the files throw
// data::FatalError.
std::vector<std::string> inventory_warnings(const std::filesystem::path& dir, data::FileSystem* fs = nullptr);

}  // namespace homeinv::tools
