#include "print/reports.h"

#include <optional>

#include "platform/screen/picture.h"

namespace homeinv::print {

namespace {

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

// A sum right-aligned on the picture's last column: `lead` blanks, `label`, `gap` blanks, then the sum.
// A sum wider than the picture takes its extra width from the gap (down to one blank) and then from the
// leading blanks, so the line keeps its right edge as long as there is room.
std::string sum_line(std::size_t lead, std::string_view label, std::size_t gap, std::string_view sum) {
    std::string text(sum);
    if (text.size() < static_cast<std::size_t>(kValueWidth)) text.insert(0, kValueWidth - text.size(), ' ');
    std::size_t extra = text.size() - static_cast<std::size_t>(kValueWidth);
    std::size_t min_gap = label.empty() ? 0 : 1;
    std::size_t from_gap = gap > min_gap ? std::min(extra, gap - min_gap) : 0;
    gap -= from_gap;
    extra -= from_gap;
    lead -= std::min(extra, lead);
    if (label.empty()) return blanks(lead + gap) + text;
    return blanks(lead) + std::string(label) + blanks(gap) + text;
}

std::string today_text(const ReportRun& run) {
    CalendarDate d = run.today ? run.today() : local_today();
    return format_date(d.year, d.month, d.day);
}

}  // namespace

std::string inventory_header(std::string_view date) {
    return blanks(24) + "HOME INVENTORY AS OF" + blanks(2) + std::string(date) + "\r\n\n\r";
}

std::string room_heading(const data::Str<25>& room) {
    return blanks(4) + room.str() + "\r\n\r";
}

std::string inventory_detail(const data::Str<35>& item, std::string_view value) {
    return blanks(24) + item.str() + sum_line(0, {}, 4, value) + "\r\n\r";
}

std::string room_subtotal(std::string_view subtotal) {
    return blanks(63) + "---------" + "\n\r" + sum_line(63, {}, 0, subtotal) + "\r\n\r";
}

std::string grand_total(std::string_view total) {
    return "\n\r" + sum_line(37, "TOTAL PERSONAL PROPERTY", 3, total) + "\r\n\r";
}

std::string inventory_footer(std::int16_t page) {
    return "\n\n\r" + blanks(64) + "PAGE" + " " + format_page(page) + "\r\n\r\f\r";
}

std::string serial_header() {
    return blanks(28) + "ITEMS WITH SERIAL NUMBERS" + "\n\n\r" + blanks(10) + "ROOM" + blanks(27) + "ITEM" +
           blanks(18) + "SERIAL NUMBER" + "\r\n\r";
}

std::string serial_detail(const data::Str<25>& room, const data::Str<35>& item, const data::Str<12>& ser_no) {
    return room.str() + blanks(2) + item.str() + blanks(2) + ser_no.str() + "\r\n\r";
}

namespace {

// The inventory list, statement by statement.  Each helper that checks the keyboard returns false when the
// user stopped the report (the report is then closed already).
class InventoryReport {
  public:
    InventoryReport(ReportRun& run, InventoryLocals& v)
        : run_(run),
          v_(v),
          ite_(run.db.ITE),
          report_(
              run.out, kInventoryPageLength, &run.REPORT_PAGE, [this] { return inventory_header(v_.date); },
              [this] { return inventory_footer(run_.REPORT_PAGE); }) {}

    void print() {
        run_.db.clear_to_lowest(data::FileId::ITEM);
        v_.total = sum_text(0);

        Report reset(run_.out, kResetPageLength, nullptr);
        reset.print(kResetSection, 0);
        reset.close();

        run_.db.SET(data::ItemRecord::ITEM_KEY);
        read_next();

        v_.date = today_text(run_);
        report_.open();

        if (!start_group()) return;
        for (;;) {
            run_.condition_test();
            if (v_.eof != 0) break;
            v_.last_recno = run_.db.POINTER(data::FileId::ITEM);
            printed_any_ = true;
            report_.print(inventory_detail(ite_.ITEM, value_text(ite_.VALUE.get())), 1);
            if (!check_keyboard()) return;
            add_to_sum(v_.subtotal, ite_.VALUE.get());
            add_to_sum(v_.total, ite_.VALUE.get());
            read_next();
            v_.date = today_text(run_);
            run_.condition_test();
            if (v_.eof == 0 && !(ite_.ROOM == v_.group_room)) {
                if (!end_group()) return;
                if (!start_group()) return;
            }
        }
        if (!end_group()) return;

        report_.print(grand_total(v_.total), 2);
        if (!check_keyboard()) return;
        report_.close();
    }

  private:
    std::string value_text(std::int64_t v) const {
        return run_.value_text ? run_.value_text(v) : format_value(v);
    }
    std::string sum_text(std::int64_t v) const {
        return run_.value_text ? run_.value_text(v) : format_sum(v);
    }

    // Adds a value to a sum held as its printed text: read back, added, written again.
    void add_to_sum(std::string& sum, std::int64_t value) const {
        sum = sum_text(parse_sum(sum).value_or(0) + value);
    }

    void read_next() {
        if (!run_.db.EOF_(data::FileId::ITEM)) {
            run_.db.NEXT(data::FileId::ITEM);
            run_.after_read();
        } else {
            v_.eof = 1;
        }
    }

    bool start_group() {
        v_.subtotal = sum_text(0);
        report_.print(room_heading(ite_.ROOM), 1);
        if (!check_keyboard()) return false;
        v_.group_room = ite_.ROOM;
        return true;
    }

    // Prints the finished room's subtotal with its last item in the buffer, then reads again the item that
    // was current before (the first of the next room): reading by record number leaves the key position
    // where it was.  In a file without items, where no item was printed, the GET reads nothing and the
    // NEXT finds nothing, as they should: neither is a read that failed.
    bool end_group() {
        run_.db.GET(data::FileId::ITEM, v_.last_recno);
        if (printed_any_) run_.after_read();
        report_.print(room_subtotal(v_.subtotal), 2);
        if (!check_keyboard()) return false;
        run_.db.SKIP(data::FileId::ITEM, -1);
        run_.db.NEXT(data::FileId::ITEM);
        if (printed_any_) run_.after_read();
        return true;
    }

    bool check_keyboard() {
        if (!run_.stop_requested()) return true;
        report_.close();
        return false;
    }

    ReportRun& run_;
    InventoryLocals& v_;
    data::ItemRecord& ite_;
    Report report_;
    bool printed_any_ = false;  // in this run
};

class SerialReport {
  public:
    SerialReport(ReportRun& run, SerialLocals& v)
        : run_(run),
          v_(v),
          ite_(run.db.ITE),
          report_(
              run.out, kSerialPageLength, &run.REPORT_PAGE, [] { return serial_header(); },
              [] { return std::string(kSerialFooter); }) {}

    void print() {
        run_.db.clear_to_lowest(data::FileId::ITEM);

        Report reset(run_.out, kResetPageLength, nullptr);
        reset.print(kResetSection, 0);
        reset.close();

        run_.db.SET(data::ItemRecord::ITEM_KEY);
        read_next_with_serial();

        report_.open();
        for (;;) {
            run_.condition_test();
            if (v_.eof != 0) break;
            report_.print(serial_detail(ite_.ROOM, ite_.ITEM, ite_.SER_NO), 1);
            if (!check_keyboard()) return;
            read_next_with_serial();
        }

        report_.print(kEndOfList, 0);
        if (!check_keyboard()) return;
        report_.close();
    }

  private:
    // An item whose serial number holds only blanks is passed over.
    void read_next_with_serial() {
        for (;;) {
            run_.condition_test();
            if (run_.db.EOF_(data::FileId::ITEM)) {
                v_.eof = 1;
                return;
            }
            run_.db.NEXT(data::FileId::ITEM);
            run_.after_read();
            if (!ite_.SER_NO.blank()) return;
        }
    }

    bool check_keyboard() {
        if (!run_.stop_requested()) return true;
        report_.close();
        return false;
    }

    ReportRun& run_;
    SerialLocals& v_;
    data::ItemRecord& ite_;
    Report report_;
};

}  // namespace

void print_inventory(ReportRun& run, InventoryLocals& v) {
    InventoryReport(run, v).print();
}

void print_serials(ReportRun& run, SerialLocals& v) {
    SerialReport(run, v).print();
}

}  // namespace homeinv::print
