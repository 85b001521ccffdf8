// homeinv report inventory|serials [--format printer|text|csv|html] [-o FILE]
//
// The printed lists without the printer.  The printer's own bytes (code page 437, CR, LF and FF as the
// printer receives them) are the default for a pipe or a redirection; on a terminal the same report comes
// as UTF-8 text; `-o FILE` takes the format its extension names (.txt, .csv, .html; .prn or any other the
// printer's bytes), unless --format is given.  CSV and HTML carry the same rows for a spreadsheet or a
// browser (report_formats.h).  The output is whole or nothing; the files are opened read-only and no lock is
// taken.
#include "platform/printing/report.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "data/files.h"
#include "print/reports.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/cli/progress.h"
#include "tools/cli/reading.h"
#include "tools/commands/commands.h"
#include "tools/formats/figures.h"
#include "tools/formats/report_formats.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kUsage =
    "usage: homeinv report inventory|serials [--format printer|text|csv|html] [-o FILE]\n"
    "Writes the inventory list or the serial number list: the printer's bytes (the default for a pipe\n"
    "or a redirection), UTF-8 text (the default on a terminal), CSV, or an HTML page to read or print.\n"
    "Without --format, -o FILE takes the format from its extension: .txt text, .csv, .html or .htm,\n"
    "and .prn, none or any other the printer's bytes.\n";

// The printer's bytes into the command's output.  On a terminal, control bytes other than the report's
// own CR, LF and FF (they can only come from the records) are shown as escapes rather than obeyed.
class PrinterBytes : public ReportOutput {
  public:
    explicit PrinterBytes(OutputSink& sink) : sink_(sink) {}
    void send(std::string_view bytes) override {
        if (!sink_.to_terminal()) {
            sink_.write(bytes);
            return;
        }
        std::string shown;
        for (char c : bytes) {
            if (c == '\r' || c == '\n' || c == '\f') {
                shown += c;
            } else {
                shown += visible(std::string_view(&c, 1), false);
            }
        }
        sink_.write(shown);
    }

  private:
    OutputSink& sink_;
};

// A record the report cannot read ends the command.
struct ReadFailed {
    std::string message;
};

enum class Format { Printer, Text, Csv, Html };

// The format an output file's name asks for: its extension, in any letter case.  Nothing for ".pdf",
// which no format writes.
std::optional<Format> format_of_file(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".txt") return Format::Text;
    if (extension == ".csv") return Format::Csv;
    if (extension == ".html" || extension == ".htm") return Format::Html;
    if (extension == ".pdf") return std::nullopt;
    return Format::Printer;
}

}  // namespace

int run_report(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv report", kUsage);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {.valued = {"--format"}}, &a)) return *code;
    if (a.operands.empty()) return command.usage_error("name the list: inventory or serials");
    const std::string which = a.operands[0];
    if (which != "inventory" && which != "serials")
        return command.unexpected(which, {"inventory", "serials"});
    if (a.operands.size() > 1) return command.unexpected(a.operands[1]);
    std::optional<Format> format;
    if (std::optional<std::string> f = a.value("--format")) {
        if (*f == "printer") {
            format = Format::Printer;
        } else if (*f == "text") {
            format = Format::Text;
        } else if (*f == "csv") {
            format = Format::Csv;
        } else if (*f == "html") {
            format = Format::Html;
        } else {
            return command.usage_error("--format takes printer, text, csv or html, not '" + *f + "'");
        }
    } else if (a.output) {
        format = format_of_file(*a.output);
        if (!format) {
            return command.usage_error(
                a.output->string() +
                ": there is no PDF format; name the file .prn, .txt, .csv or .html, or "
                "give --format printer, text, csv or html (an HTML page prints to PDF "
                "from a browser)");
        }
    }
    if (!settle_unfinished_change(ctx, command.name(), false)) return 1;

    try {
        std::unique_ptr<data::Change> opened = reader(ctx);
        if (data::Status st = open_inventory(ctx, *opened, {data::FileId::ITEM}); !st.ok())
            return command.fail(st.message());
        data::Database* db = &opened->db();
        OutputSink sink(ctx, a.output);
        if (data::Status st = sink.open(); !st.ok()) return command.fail(st.message());
        if (!format) format = sink.to_terminal() ? Format::Text : Format::Printer;

        db->set_read_ahead(data::FileId::ITEM, true);
        std::uint64_t entries = 0;
        (void)opened->entries(data::FileId::ITEM, &entries);
        Progress progress(ctx.err, "printing", "records", entries);
        std::uint64_t reads = 0;
        auto after_read = [&] {
            if (db->ERROR_CODE() != 0) throw ReadFailed{unreadable_record(*db, data::FileId::ITEM)};
            progress.update(++reads);
        };
        auto write = [&](std::string_view bytes) { sink.write(bytes); };
        try {
            if (*format == Format::Printer || *format == Format::Text) {
                PrinterBytes bytes(sink);
                PrinterText text(write);
                std::int16_t page = 0;
                print::ReportRun run{
                    .db = *db,
                    .out = *format == Format::Printer ? static_cast<ReportOutput&>(bytes) : text,
                    .REPORT_PAGE = page};
                run.after_read = after_read;
                if (*format == Format::Text) run.value_text = grouped;  // to read: every value in full groups
                if (which == "inventory") {
                    InventoryLocals locals;
                    print::print_inventory(run, locals);
                } else {
                    SerialLocals locals;
                    print::print_serials(run, locals);
                }
                text.finish();
            } else {
                const ReadableReport r{
                    .db = *db, .date = local_today(), .after_read = after_read, .write = write};
                if (which == "inventory") {
                    (*format == Format::Csv ? inventory_csv : inventory_html)(r);
                } else {
                    (*format == Format::Csv ? serials_csv : serials_html)(r);
                }
            }
        } catch (const ReadFailed& e) {
            return command.fail(e.message);
        }
        if (data::Status end = sink.finish(); !end.ok()) return command.fail(end.message());
        return 0;
    } catch (const data::FatalError& e) {
        return command.fail(describe_fatal(e));
    }
}

}  // namespace homeinv::tools
