// The items as CSV, one row per item: the columns of `homeinv export items`, which `import items` reads
// back.  Texts in UTF-8 without their blank padding, the value as a plain number.
#pragma once

#include <string>

#include "data/record.h"

namespace homeinv::tools {

void append_item_csv_header(std::string& out);  // room,item,value,serial_number
void append_item_csv(std::string& out, const data::ItemRecord& item);

}  // namespace homeinv::tools
