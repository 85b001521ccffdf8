/*
 * Turns an item into a CSV row under a fixed header: texts lose their padding while still in code
 * page 437, then become UTF-8.
 */
#include "tools/formats/item_csv.h"

#include "platform/console/cp437.h"
#include "tools/formats/csv.h"

namespace homeinv::tools {

void append_item_csv_header(std::string& out) {
    append_csv_record(out, {"room", "item", "value", "serial_number"});
}

void append_item_csv(std::string& out, const data::ItemRecord& item) {
    const std::string room = cp437_to_utf8(item.ROOM.trimmed());
    const std::string text = cp437_to_utf8(item.ITEM.trimmed());
    const std::string value = std::to_string(item.VALUE.get());
    const std::string serial = cp437_to_utf8(item.SER_NO.trimmed());
    // The order must match the header's. The fields are passed as views of the locals above.
    append_csv_record(out, {room, text, value, serial});
}

}  // namespace homeinv::tools
