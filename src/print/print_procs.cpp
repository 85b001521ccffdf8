// PRINT_INV and PRINT_SER: the two printed lists, after the confirmation.  The list bodies are shared with
// `homeinv report` (reports.cpp); here they print on the printer and read the keyboard while printing.
#include <memory>
#include <string>

#include "platform/printer.h"
#include "platform/runtime.h"
#include "print/reports.h"
#include "shell/app.h"

namespace homeinv {

namespace {

// The printer of one run: the application's, or the default device when none was given.
class RunPrinter {
  public:
    RunPrinter(Runtime& rt, PrinterDevice* device) {
        if (device == nullptr) {
            std::string error;
            fallback_ = make_printer("", &error);
            device = fallback_.get();
        }
        output_ = std::make_unique<PrinterOutput>(
            *device, [&rt](std::string_view message) { return rt.CRITICAL_ERROR("PRINTER", message); });
    }
    PrinterOutput& output() { return *output_; }

  private:
    std::unique_ptr<PrinterDevice> fallback_;
    std::unique_ptr<PrinterOutput> output_;
};

// Check the keyboard: every key typed while printing is read; Ctrl-Esc asks to stop, others are dropped.
bool ctrl_esc_typed(Runtime& rt) {
    while (rt.KEY_WAITING()) {
        if (rt.ASK() == keys::CtrlEsc) return true;
    }
    return false;
}

}  // namespace

void App::PRINT_INV() {
    Runtime::Procedure procedure(rt, "PRINT_INV");
    PRINT_INV_.eof = 0;
    CONFIRM_PRT();
    if (rt.LAST_KEY() == keys::Esc) return;

    RunPrinter printer_run(rt, printer);
    print::ReportRun run{.db = db,
                         .out = printer_run.output(),
                         .REPORT_PAGE = REPORT_PAGE,
                         .stop_requested = [this] { return ctrl_esc_typed(rt); },
                         .condition_test = [this] { rt.POLL_BREAK(); },
                         .today = report_today};
    print::print_inventory(run, PRINT_INV_);
    printer_run.output().finish();
}

void App::PRINT_SER() {
    Runtime::Procedure procedure(rt, "PRINT_SER");
    PRINT_SER_.eof = 0;
    CONFIRM_PRT();
    if (rt.LAST_KEY() == keys::Esc) return;

    RunPrinter printer_run(rt, printer);
    print::ReportRun run{.db = db,
                         .out = printer_run.output(),
                         .REPORT_PAGE = REPORT_PAGE,
                         .stop_requested = [this] { return ctrl_esc_typed(rt); },
                         .condition_test = [this] { rt.POLL_BREAK(); }};
    print::print_serials(run, PRINT_SER_);
    printer_run.output().finish();
}

}  // namespace homeinv
