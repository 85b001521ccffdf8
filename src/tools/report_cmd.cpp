// homeinv report inventory|serials [-o FILE]
//
// The printed lists without the printer: the same bytes (code page 437, CR, LF and FF as the printer
// receives them) written to standard output or to a file that appears only once complete.  The files are
// opened read-only and no lock is taken.
#include "tools/report_cmd.h"

#include <optional>
#include <string>
#include <string_view>

#include "data/files.h"
#include "data/keyed_file.h"
#include "platform/report.h"
#include "print/reports.h"
#include "tools/args.h"
#include "tools/common.h"
#include "tools/output.h"
#include "tools/progress.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kHelp =
    "usage: homeinv report inventory|serials [-o FILE]\n"
    "\n"
    "Writes the inventory list or the serial number list as the printer receives it (code page 437,\n"
    "CR LF line ends, FF between pages), without asking.  Only reads: it may run beside homeinv.\n"
    "\n"
    "  -o, --output FILE   write to FILE, which is replaced only once complete (- : standard output)\n"
    "  -h, --help          this text\n";

int fail(const CommandContext& ctx, const std::string& message) {
    ctx.err << "homeinv report: " << visible(message) << "\n";
    return 1;
}

// The report's bytes into the command's output.  On a terminal, control bytes other than the report's
// own CR, LF and FF (they can only come from the records) are shown as escapes rather than obeyed.
class CommandOutput : public ReportOutput {
  public:
    explicit CommandOutput(OutputSink& sink) : sink_(sink) {}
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

}  // namespace

int run_report(const CommandContext& ctx, const std::vector<std::string>& args) {
    std::optional<std::string> which;
    std::optional<std::filesystem::path> output;
    ArgReader a(args);
    while (a.next()) {
        std::string problem;
        if (a.is_help()) return show_help(ctx, kHelp);
        if (a.output(&output, &problem)) {
            if (!problem.empty()) return usage_error(ctx, "report", problem, kHelp);
        } else if (!a.is_option() && !which && (a.word() == "inventory" || a.word() == "serials")) {
            which = a.word();
        } else {
            return usage_error(ctx, "report", "unexpected argument '" + a.word() + "'", kHelp);
        }
    }
    if (!which) return usage_error(ctx, "report", "inventory or serials?", kHelp);
    if (output && *output == "-") output.reset();
    if (!undo_unfinished_import(ctx, "homeinv report", false)) return 1;

    try {
        data::DatabaseOptions options;
        options.dir = ctx.dir;
        options.fs = ctx.fs;
        options.read_only = true;
        data::Database db(options);
        db.OPEN(data::FileId::ITEM);
        int code = db.ERROR_CODE();
        if (code != 0 && code != data::err::kFileOpenedReadOnly) {
            std::string message = describe_error(data::FileId::ITEM, code, db.ERROR_TEXT());
            if (code == data::err::kKeyFileMustBeRebuilt) message += " (homeinv check --repair rebuilds it)";
            return fail(ctx, message);
        }

        OutputSink sink(ctx.out, output);
        std::string error;
        if (!sink.open(&error)) return fail(ctx, error);
        CommandOutput out(sink);

        db.READ_AHEAD(data::FileId::ITEM, true);
        std::int16_t page = 0;
        print::ReportRun run{.db = db, .out = out, .REPORT_PAGE = page};
        Progress progress(ctx.err, "printing", "records",
                          db.file(data::FileId::ITEM).key(0).header().entries());
        std::uint64_t reads = 0;
        run.after_read = [&] {
            if (db.ERROR_CODE() != 0) throw ReadFailed{unreadable_record(db, data::FileId::ITEM)};
            progress.update(++reads);
        };
        try {
            if (*which == "inventory") {
                InventoryLocals locals;
                print::print_inventory(run, locals);
            } else {
                SerialLocals locals;
                print::print_serials(run, locals);
            }
        } catch (const ReadFailed& e) {
            return fail(ctx, e.message);
        }
        if (!sink.finish(&error)) return fail(ctx, error);
        return 0;
    } catch (const data::FatalError& e) {
        return fail(ctx, describe_fatal(e));
    }
}

}  // namespace homeinv::tools
