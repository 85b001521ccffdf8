/*
 * Produces the readable forms of the two lists in two separate ways. Plain text is made from
 * printer bytes, which are laid out in a line buffer and converted line by line. CSV and HTML are
 * made from the item records: one loop reads them in key order, and for the inventory a walker on
 * top of it detects room changes, keeps the sums and calls a row writer for the chosen form. The
 * row writers send their opening part when constructed, so they must be built before the walk
 * starts, and output goes out as the records are read.
 */
#include "tools/formats/report_formats.h"

#include "platform/console/cp437.h"
#include "tools/formats/csv.h"
#include "tools/formats/figures.h"

namespace homeinv::tools {

// --- Text ---------------------------------------------------------------------------------------------

// A printer's way with the bytes: CR goes back to the start of the line, LF ends the line (the column
// stays, as on paper), FF ends the page; every other byte is a character put at the column, over what
// stood there.  Without paper there is nothing to feed: blank lines in a row come out as one, and so
// do the blank lines that end a page and the end of the page itself.
void PrinterText::send(std::string_view bytes) {
    for (char c : bytes) {
        switch (c) {
            case '\r':
                // The text stays in the line, so what follows a CR overprints it: "abc", CR, "X"
                // leaves "Xbc".
                column_ = 0;
                break;
            case '\n':
                end_line();
                break;
            case '\f':
                end_line();
                break;
            default:
                // The column can lie past the end of the text, since an LF clears the line but not
                // the column: "abc", LF, "d" gives a second line of three blanks and "d".
                if (line_.size() <= column_) line_.resize(column_ + 1, ' ');
                line_[column_++] = c;
                break;
        }
    }
}

void PrinterText::end_line() {
    // Trimmed as code page 437, where one byte is one column; a NUL counts as a blank here.
    std::size_t end = line_.size();
    while (end > 0 && (line_[end - 1] == ' ' || line_[end - 1] == '\0')) --end;
    if (end == 0) {
        // Only noted, not written: the empty line goes out when a line with text follows, so blank
        // lines at the end of the output vanish.
        blank_ = written_;  // none before the first line
    } else {
        if (blank_) write_("\n");
        blank_ = false;
        written_ = true;
        write_(cp437_to_utf8(std::string_view(line_).substr(0, end)) + "\n");
    }
    // The column is left alone on purpose; only a CR resets it.
    line_.clear();
}

void PrinterText::finish() {
    // Sends a last line that had no LF. If the line buffer is empty, nothing is written.
    end_line();
}

namespace {

// --- Reading ------------------------------------------------------------------------------------------

template <class Each>
void each_item(const ReadableReport& r, Each&& each) {
    // Starts from the beginning of the key order. The check runs before the record is handed on,
    // so if it throws, the failed read never reaches the output. The callback gets the database's
    // own record buffer, not a copy.
    r.db.SET(data::ItemRecord::ITEM_KEY);
    while (!r.db.EOF_(data::FileId::ITEM)) {
        r.db.NEXT(data::FileId::ITEM);
        r.after_read();
        each(r.db.ITE);
    }
}

// The inventory's rooms, items and sums, in the order of the printed list.
class InventoryRows {
  public:
    virtual ~InventoryRows() = default;
    virtual void room(const data::Str<25>& room) = 0;
    virtual void item(const data::ItemRecord& item) = 0;
    virtual void subtotal(const data::Str<25>& room, std::int64_t sum) = 0;
    virtual void total(std::int64_t sum) = 0;
};

// Calls the writer in a fixed order: a room, its items, its subtotal, then the next room, and the
// total once at the end. Items of 10 and 20 in one room and 5 in the next give subtotals 30 and 5
// and total 35.
void walk_inventory(const ReadableReport& r, InventoryRows& rows) {
    bool in_room = false;
    data::Str<25> room;
    std::int64_t subtotal = 0, total = 0;
    each_item(r, [&](const data::ItemRecord& item) {
        // The flag makes the first item open a room even if its room text equals that of a
        // default-constructed room.
        if (!in_room || !(item.ROOM == room)) {
            // The old room must be closed before its name and sum are overwritten.
            if (in_room) rows.subtotal(room, subtotal);
            room = item.ROOM;
            subtotal = 0;
            in_room = true;
            rows.room(room);
        }
        rows.item(item);
        subtotal += item.VALUE.get();
        total += item.VALUE.get();
    });
    // No change of room follows the last item, so its room is closed here. With no items there is
    // no subtotal, just a total of 0.
    if (in_room) rows.subtotal(room, subtotal);
    rows.total(total);
}

template <std::size_t N>
std::string utf8(const data::Str<N>& text) {
    return cp437_to_utf8(text.trimmed());
}

// --- CSV ----------------------------------------------------------------------------------------------

class InventoryCsv : public InventoryRows {
  public:
    explicit InventoryCsv(const ReadableReport& r) : r_(r) {
        row({"kind", "room", "item", "value", "serial_number"});
    }
    // No row of its own: the item and subtotal rows carry the room themselves.
    void room(const data::Str<25>&) override {}
    void item(const data::ItemRecord& i) override {
        row({"item", utf8(i.ROOM), utf8(i.ITEM), std::to_string(i.VALUE.get()), utf8(i.SER_NO)});
    }
    void subtotal(const data::Str<25>& room, std::int64_t sum) override {
        row({"subtotal", utf8(room), "", std::to_string(sum), ""});
    }
    void total(std::int64_t sum) override { row({"total", "", "", std::to_string(sum), ""}); }

  private:
    void row(const std::vector<std::string>& fields) {
        std::string line;
        // The views point into the caller's strings, which live until this call returns.
        append_csv_record(line, std::vector<std::string_view>(fields.begin(), fields.end()));
        r_.write(line);
    }
    const ReadableReport& r_;
};

// --- HTML ---------------------------------------------------------------------------------------------

std::string escaped(std::string_view text) {
    std::string out;
    // Going byte by byte does not harm UTF-8, since the bytes of a multi-byte character are all
    // 0x80 or above. What is appended is not scanned again, so "<" becomes "&lt;" and its
    // ampersand stays single.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

template <std::size_t N>
std::string html(const data::Str<N>& text) {
    // Converted first, escaped second, so the escaping sees the text exactly as it will stand in
    // the page.
    return escaped(utf8(text));
}

std::string long_date(const CalendarDate& d) {
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    // Keeps the index below within the table; with a month out of range only the year is shown.
    if (d.month < 1 || d.month > 12) return std::to_string(d.year);
    return std::to_string(d.day) + " " + kMonths[d.month - 1] + " " + std::to_string(d.year);
}

// The page's style: the sheet is sized by the printer's paper (A4 or Letter alike), the table repeats
// its column headings on every printed page, and no row is cut in two.
constexpr std::string_view kStyle = R"(<style>
@page { margin: 15mm 12mm; }
body { font-family: "DejaVu Sans", Arial, Helvetica, sans-serif; font-size: 10pt; color: #000;
       background: #fff; max-width: 186mm; margin: 1em auto; padding: 0 1em; }
@media print { body { max-width: none; margin: 0; padding: 0; } }
h1 { font-size: 15pt; margin: 0; }
p.date { margin: 2pt 0 10pt; }
table { width: 100%; border-collapse: collapse; }
thead { display: table-header-group; }
th, td { padding: 1.5pt 4pt; text-align: left; vertical-align: top; overflow-wrap: anywhere; }
thead th { border-bottom: 1pt solid #000; }
tr { break-inside: avoid; page-break-inside: avoid; }
.value { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
tr.room th { padding-top: 9pt; border-bottom: 0.5pt solid #777; break-after: avoid;
             page-break-after: avoid; }
tr.subtotal td { border-top: 0.5pt solid #000; font-weight: bold; }
tr.total td { border-top: 1.5pt double #000; padding-top: 6pt; font-weight: bold; }
</style>
)";

// Everything from the doctype to the opened table; the caller adds the column headings and rows,
// and kHtmlEnd closes what is left open here. The title goes in unescaped, so it must already be
// valid HTML text, as the literals passed below are.
std::string html_head(std::string_view title, const CalendarDate& date) {
    const std::string heading(title);
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           heading + ", " + long_date(date) + "</title>\n" + std::string(kStyle) + "</head>\n<body>\n<h1>" +
           heading + "</h1>\n<p class=\"date\">As of " + long_date(date) + "</p>\n<table>\n";
}

constexpr std::string_view kHtmlEnd = "</table>\n</body>\n</html>\n";

// Each room becomes a table body of its own, opened by room() and closed by subtotal(), so the
// markup is balanced only when the calls come in the order walk_inventory makes them.
class InventoryHtml : public InventoryRows {
  public:
    explicit InventoryHtml(const ReadableReport& r) : r_(r) {
        r_.write(
            html_head("Home inventory", r.date) +
            "<thead><tr><th>Item</th><th>Serial number</th><th class=\"value\">Value</th></tr></thead>\n");
    }
    void room(const data::Str<25>& room) override {
        r_.write("<tbody>\n<tr class=\"room\"><th colspan=\"3\">" + html(room) + "</th></tr>\n");
    }
    void item(const data::ItemRecord& i) override {
        r_.write("<tr><td>" + html(i.ITEM) + "</td><td>" + html(i.SER_NO) + "</td><td class=\"value\">" +
                 grouped(i.VALUE.get()) + "</td></tr>\n");
    }
    void subtotal(const data::Str<25>& room, std::int64_t sum) override {
        r_.write("<tr class=\"subtotal\"><td colspan=\"2\">Subtotal for " + html(room) +
                 "</td><td class=\"value\">" + grouped(sum) + "</td></tr>\n</tbody>\n");
    }
    void total(std::int64_t sum) override {
        // Closes the page as well, so nothing may be written after the total.
        r_.write(
            "<tbody>\n<tr class=\"total\"><td colspan=\"2\">TOTAL PERSONAL PROPERTY</td><td "
            "class=\"value\">" +
            grouped(sum) + "</td></tr>\n</tbody>\n" + std::string(kHtmlEnd));
    }

  private:
    const ReadableReport& r_;
};

}  // namespace

void inventory_csv(const ReadableReport& r) {
    // Constructing the writer already sends the header row, so an inventory without items still
    // has one.
    InventoryCsv rows(r);
    walk_inventory(r, rows);
}

void inventory_html(const ReadableReport& r) {
    InventoryHtml rows(r);
    walk_inventory(r, rows);
}

void serials_csv(const ReadableReport& r) {
    std::string line;
    append_csv_record(line, {"room", "item", "serial_number"});
    r.write(line);
    each_item(r, [&](const data::ItemRecord& i) {
        // Leaves just this call; the loop goes on with the next item.
        if (i.SER_NO.blank()) return;
        // The buffer is reused and appending adds to it, so without this each row would repeat the
        // ones before.
        line.clear();
        append_csv_record(line, {utf8(i.ROOM), utf8(i.ITEM), utf8(i.SER_NO)});
        r.write(line);
    });
}

void serials_html(const ReadableReport& r) {
    r.write(html_head("Items with serial numbers", r.date) +
            "<thead><tr><th>Room</th><th>Item</th><th>Serial number</th></tr></thead>\n<tbody>\n");
    each_item(r, [&](const data::ItemRecord& i) {
        if (i.SER_NO.blank()) return;
        r.write("<tr><td>" + html(i.ROOM) + "</td><td>" + html(i.ITEM) + "</td><td>" + html(i.SER_NO) +
                "</td></tr>\n");
    });
    // Written even when no item has a serial number: the page then shows the headings over an
    // empty body.
    r.write("</tbody>\n" + std::string(kHtmlEnd));
}

}  // namespace homeinv::tools
