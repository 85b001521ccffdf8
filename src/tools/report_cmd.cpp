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
#include "platform/report.h"
#include "print/reports.h"
#include "tools/common.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kUsage = "usage: homeinv report inventory|serials [-o FILE]";

int fail(const CommandContext& ctx, const std::string& message) {
    ctx.err << "homeinv report: " << message << "\n";
    return 1;
}

// The report's bytes to the output stream or the output file.  The first fault is kept and everything
// after it dropped; the command reports it when the list is done.
class CommandOutput : public ReportOutput {
  public:
    CommandOutput(std::ostream& out, AtomicOutputFile* file) : out_(out), file_(file) {}

    void send(std::string_view bytes) override {
        if (!error_.empty()) return;
        if (file_ != nullptr) {
            if (!file_->write(bytes, &error_) && error_.empty()) error_ = "cannot write the output";
            return;
        }
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out_) error_ = "cannot write the output";
    }

    bool finish(std::string* error) {
        if (error_.empty()) {
            if (file_ != nullptr) {
                if (!file_->commit(&error_) && error_.empty()) error_ = "cannot write the output";
            } else {
                out_.flush();
                if (!out_) error_ = "cannot write the output";
            }
        }
        *error = error_;
        return error_.empty();
    }

  private:
    std::ostream& out_;
    AtomicOutputFile* file_;
    std::string error_;
};

}  // namespace

int run_report(const CommandContext& ctx, const std::vector<std::string>& args) {
    std::optional<std::string> which;
    std::optional<std::filesystem::path> output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o") {
            if (output || i + 1 >= args.size()) {
                ctx.err << kUsage << "\n";
                return 2;
            }
            output = args[++i];
        } else if (!which && (a == "inventory" || a == "serials")) {
            which = a;
        } else {
            ctx.err << "homeinv report: unexpected argument '" << a << "'\n" << kUsage << "\n";
            return 2;
        }
    }
    if (!which) {
        ctx.err << kUsage << "\n";
        return 2;
    }
    if (output && *output == "-") output.reset();

    try {
        data::DatabaseOptions options;
        options.dir = ctx.dir;
        options.read_only = true;
        data::Database db(options);
        db.OPEN(data::FileId::ITEM);
        int code = db.ERROR_CODE();
        if (code != 0 && code != data::err::kFileOpenedReadOnly) {
            std::string message = describe_error(data::FileId::ITEM, code, db.ERROR_TEXT());
            if (code == data::err::kKeyFileMustBeRebuilt) message += " (homeinv check --repair rebuilds it)";
            return fail(ctx, message);
        }

        AtomicOutputFile file;
        std::string error;
        if (output && !file.open(*output, &error)) return fail(ctx, error);
        CommandOutput out(ctx.out, output ? &file : nullptr);

        std::int16_t page = 0;
        print::ReportRun run{.db = db, .out = out, .REPORT_PAGE = page};
        if (*which == "inventory") {
            InventoryLocals locals;
            print::print_inventory(run, locals);
        } else {
            SerialLocals locals;
            print::print_serials(run, locals);
        }
        if (!out.finish(&error)) return fail(ctx, error);
        return 0;
    } catch (const data::FatalError& e) {
        return fail(ctx, describe_fatal(e));
    }
}

}  // namespace homeinv::tools
