// PRINT_INV and PRINT_SER: the two printed lists, after the confirmation.  The list bodies are shared with
// `homeinv report` (reports.cpp); here they print on the printer and read the keyboard while printing.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/console/cp437.h"
#include "platform/printing/printer.h"
#include "platform/screen/runtime.h"
#include "print/reports.h"
#include "shell/app.h"

namespace homeinv {

namespace {

// Check the keyboard: every key typed while printing is read; Ctrl-Esc asks to stop, others are dropped.
bool ctrl_esc_typed(Runtime& rt) {
    while (rt.KEY_WAITING()) {
        if (rt.ASK() == keys::CtrlEsc) return true;
    }
    return false;
}

// The printer of one run: the application's, or the default device when none was given.  While the
// device waits for its printer, the keyboard is checked as between sections (a break shows the Ctrl-Break
// box, Ctrl-Esc cancels the run).
class RunPrinter {
  public:
    RunPrinter(Runtime& rt, PrinterDevice* device) {
        if (device == nullptr) {
            std::string error;
            fallback_ = make_printer("", &error);
            device = fallback_.get();
        }
        device_ = device;
        device_->set_waiting([&rt] {
            rt.POLL_BREAK();
            return ctrl_esc_typed(rt);
        });
        output_ = std::make_unique<PrinterOutput>(
            *device, [&rt](std::string_view message) { return rt.CRITICAL_ERROR("PRINTER", message); });
    }
    ~RunPrinter() {
        output_.reset();
        device_->set_waiting({});
    }
    RunPrinter(const RunPrinter&) = delete;
    RunPrinter& operator=(const RunPrinter&) = delete;
    PrinterOutput& output() { return *output_; }
    PrinterDevice& device() { return *device_; }

  private:
    std::unique_ptr<PrinterDevice> fallback_;
    PrinterDevice* device_ = nullptr;
    std::unique_ptr<PrinterOutput> output_;
};

// While a run prints, a box of the library (the Ctrl-Break box) first has what the printer holds written
// out, so what was printed before it has left whatever the answer.
class FlushBeforeBoxes {
  public:
    FlushBeforeBoxes(Runtime& rt, PrinterOutput& out)
        : rt_(rt), previous_(rt.set_before_box([&out] { out.flush(); })) {}
    ~FlushBeforeBoxes() { rt_.set_before_box(std::move(previous_)); }
    FlushBeforeBoxes(const FlushBeforeBoxes&) = delete;
    FlushBeforeBoxes& operator=(const FlushBeforeBoxes&) = delete;

  private:
    Runtime& rt_;
    std::function<void()> previous_;
};

// Where a run on the default file went, for the bottom row after it: the file's full name when the line
// holds it, else its name.
std::string default_file_note(const std::filesystem::path& file) {
    constexpr std::string_view kPrinted = "PRINTED TO FILE ", kWhy = " - lp NOT FOUND";
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    std::optional<std::string> where = ec ? std::nullopt : utf8_to_cp437(full.string());
    if (!where || kPrinted.size() + where->size() + kWhy.size() > static_cast<std::size_t>(kCols))
        where = utf8_to_cp437(file.filename().string()).value_or("homeinv-print.prn");
    return std::string(kPrinted) + *where + std::string(kWhy);
}

// One printer run of a list body: the printer, the keyboard check while printing, the break test.
template <class Body>
void print_on_printer(App& app, Body&& body) {
    Runtime& rt = app.rt;
    // The confirmation box has closed: the terminal shows that now, with the bottom row saying that the
    // list prints, until it has gone, and naming the key that stops it as the user types it here.
    Runtime::BusyLine busy(
        rt, rt.ctrl_esc_as_alt_esc() ? "PRINTING - ALT-ESC TO STOP" : "PRINTING - CTRL-ESC TO STOP");
    RunPrinter printer_run(rt, app.printer);
    FlushBeforeBoxes flush_before_boxes(rt, printer_run.output());
    // Ctrl-Esc typed between sections, or while the printer waited (the run cancelled): the list stops.
    const auto stop_requested = [&rt, &printer_run] {
        return printer_run.output().cancelled() || ctrl_esc_typed(rt);
    };
    print::ReportRun run{.db = app.db,
                         .out = printer_run.output(),
                         .REPORT_PAGE = app.REPORT_PAGE,
                         .stop_requested = stop_requested,
                         .condition_test = [&rt] { rt.POLL_BREAK(); },
                         .today = app.report_today};
    body(run);
    printer_run.output().finish();
    // Keys typed while printing are thrown away, also those typed while the device delivered the job.
    rt.drop_typed_keys();
    // Without lp the list went into a file, which the screens never name: the bottom row says where
    // until the next key.
    const std::filesystem::path& file = printer_run.device().default_file();
    if (!file.empty() && printer_run.output().taken() > 0) rt.note_until_key(default_file_note(file));
}

}  // namespace

void App::PRINT_INV() {
    Runtime::Procedure procedure(rt, "PRINT_INV");
    PRINT_INV_.eof = 0;
    CONFIRM_PRT();
    if (rt.LAST_KEY() == keys::Esc) return;
    print_on_printer(*this, [this](print::ReportRun& run) { print::print_inventory(run, PRINT_INV_); });
}

void App::PRINT_SER() {
    Runtime::Procedure procedure(rt, "PRINT_SER");
    PRINT_SER_.eof = 0;
    CONFIRM_PRT();
    if (rt.LAST_KEY() == keys::Esc) return;
    print_on_printer(*this, [this](print::ReportRun& run) { print::print_serials(run, PRINT_SER_); });
}

}  // namespace homeinv
