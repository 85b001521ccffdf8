// The bytes a printer should receive, built from the section layouts of the two lists (written out here
// on their own, so that the tests do not lean on the code they check), and small fixtures of ITEM.DAT.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "data/files.h"
#include "platform/printing/printer.h"
#include "platform/printing/report.h"
#include "support/temp_dir.h"

namespace homeinv::test {

inline std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}
// A text field of n bytes: the text, blank padded.
inline std::string field(std::string_view text, std::size_t n) {
    std::string s(text.substr(0, n));
    s.append(n - s.size(), ' ');
    return s;
}

// Appends sections one by one; feed(n) is the CR and n LF that put a footer at the foot of a page.
class Expected {
  public:
    Expected& raw(std::string_view bytes) {
        bytes_ += bytes;
        return *this;
    }
    Expected& reset() { return raw("\r"); }
    Expected& feed(int lf) {
        bytes_ += '\r';
        bytes_.append(static_cast<std::size_t>(lf), '\n');
        return *this;
    }

    // The inventory list.  `value` and the sums are given as printed (8 characters, or wider for a sum
    // past the picture); `date` as its 11 characters; `page` as its 3 characters.
    Expected& inv_header(std::string_view date) {
        return raw(blanks(24) + "HOME INVENTORY AS OF" + blanks(2) + std::string(date) + "\r\n\n\r");
    }
    Expected& heading(std::string_view room_bytes) {
        return raw(blanks(4) + std::string(room_bytes) + "\r\n\r");
    }
    Expected& room(std::string_view room) { return heading(field(room, 25)); }
    Expected& detail(std::string_view item, std::string_view value) {
        return raw(blanks(24) + field(item, 35) + blanks(4) + std::string(value) + "\r\n\r");
    }
    Expected& subtotal(std::string_view sum) {
        return raw(blanks(63) + "---------\n\r" + blanks(71 - sum.size()) + std::string(sum) + "\r\n\r");
    }
    Expected& total(std::string_view sum) {
        return raw("\n\r" + blanks(37) + "TOTAL PERSONAL PROPERTY" + blanks(71 - 60 - sum.size()) +
                   std::string(sum) + "\r\n\r");
    }
    Expected& inv_footer(std::string_view page) {
        return raw("\n\n\r" + blanks(64) + "PAGE " + std::string(page) + "\r\n\r\f\r");
    }

    // The serial number list.
    Expected& ser_header() {
        return raw(blanks(28) + "ITEMS WITH SERIAL NUMBERS\n\n\r" + blanks(10) + "ROOM" + blanks(27) +
                   "ITEM" + blanks(18) + "SERIAL NUMBER\r\n\r");
    }
    Expected& ser_detail(std::string_view room, std::string_view item, std::string_view ser_no) {
        return raw(field(room, 25) + blanks(2) + field(item, 35) + blanks(2) + field(ser_no, 12) + "\r\n\r");
    }
    Expected& end_of_list() { return raw("\r"); }
    Expected& ser_footer() { return raw("\f\r\r"); }

    const std::string& str() const { return bytes_; }

  private:
    std::string bytes_;
};

// A report's bytes kept in memory.
class MemoryOutput : public ReportOutput {
  public:
    void send(std::string_view bytes) override { bytes_ += bytes; }
    const std::string& str() const { return bytes_; }

  private:
    std::string bytes_;
};

// A printer that keeps its jobs.  It takes `budget` bytes and then fails (out of paper) until it is
// given more, or until it has failed `faults_before_paper` times (when that is above 0).
class FlakyPrinter : public PrinterDevice {
  public:
    std::size_t budget = std::numeric_limits<std::size_t>::max();
    std::string run;
    std::vector<std::string> jobs;
    int abandoned = 0;
    int writes = 0;
    int faults_before_paper = 0;

    std::size_t write(std::string_view bytes, std::string* error) override {
        ++writes;
        std::size_t n = std::min(budget, bytes.size());
        budget -= n;
        run.append(bytes.substr(0, n));
        if (n < bytes.size()) {
            *error = "PRINTER OUT OF PAPER";
            if (faults_before_paper > 0 && --faults_before_paper == 0)
                budget = std::numeric_limits<std::size_t>::max();
        }
        return n;
    }
    bool end_run(std::string*) override {
        jobs.push_back(run);
        run.clear();
        return true;
    }
    void abandon_run() override {
        ++abandoned;
        run.clear();
    }
};

// A folder with an empty ITEM.DAT (and LOCATION.DAT), items added through the files.
class ItemFolder {
  public:
    ItemFolder() : db_(make_options(dir_)) {
        db_.CREATE(data::FileId::ITEM);
        db_.CREATE(data::FileId::LOCATION);
    }
    void add(std::string_view room, std::string_view item, std::int64_t value, std::string_view ser_no = "") {
        db_.ITE.ROOM = room;
        db_.ITE.ITEM = item;
        db_.ITE.VALUE = value;
        db_.ITE.SER_NO = ser_no;
        db_.ADD(data::FileId::ITEM);
    }
    data::Database& db() { return db_; }
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    static data::DatabaseOptions make_options(const TempDir& dir) {
        data::DatabaseOptions o;
        o.dir = dir.path();
        return o;
    }
    TempDir dir_;
    data::Database db_;
};

inline constexpr CalendarDate kDate{1989, 1, 5};
inline constexpr std::string_view kDateText = "JAN  5,1989";

}  // namespace homeinv::test
