// The static locals of the two printed lists.  App keeps them from one PRINT_INV or PRINT_SER to the next
// within a run; the list bodies (print/reports.h) and `homeinv report` work on them.
#pragma once

#include <cstdint>
#include <string>

#include "data/record.h"

namespace homeinv {

// The static locals of the inventory report.
struct InventoryLocals {
    int eof = 0;                  // the end-of-file flag
    std::int64_t last_recno = 0;  // the record number of the last item printed
    data::Str<25> group_room;     // the room of the current group, compared byte for byte
    std::string subtotal;         // the running sums, held as their printed text
    std::string total;
    std::string date;  // the date of the page header, as printed
};

// The static locals of the serial number report.
struct SerialLocals {
    int eof = 0;  // the end-of-file flag
};

}  // namespace homeinv
