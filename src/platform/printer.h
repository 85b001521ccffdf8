// The printer device: where the reports go.
//
// A print run (the printer-reset CR and the report after it) is one job.  The device receives the run's
// bytes as they are printed and is told when the run ends:
//   a file or device   the bytes are appended to it unchanged, as they come; opening it never blocks (a
//                      FIFO nobody reads is tried again for kPrinterWait, then it is a fault)
//   a command          the run is kept and, when it ends, piped to the command's standard input in one go,
//                      code page 437 turned into UTF-8 (CR, LF and FF kept) for the spooler's text filter
//
// The setting (the --printer option or HOMEINV_PRINTER):
//   "FILE:/path" or "/path"   that file or device
//   "|command args"            that command, split on blanks and run without a shell
//   ""                         "|lp" when lp is on PATH, else the file "homeinv-print.prn" in the
//                              current folder
//
// PrinterOutput puts a device behind the reports: every fault goes to the critical-error prompt, whose
// answer decides (Retry: again; Ignore, Fail: the report goes on without those bytes; Abort: nothing more
// of this run is sent).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report.h"
#include "platform/runtime.h"

namespace homeinv {

class PrinterDevice {
  public:
    virtual ~PrinterDevice() = default;
    // Takes bytes of the current run.  Returns how many were taken; fewer than all means a fault, which
    // *error describes.
    virtual std::size_t write(std::string_view bytes, std::string* error) = 0;
    // Ends the current run: everything written since the last end is one job.  False with *error when
    // the job could not be delivered; the run is then kept, so a second call tries again.
    virtual bool end_run(std::string* error) = 0;
    // Drops what is left of the current run; the next write starts a new one.
    virtual void abandon_run() = 0;
};

// How long a printer may keep the program waiting before the critical-error prompt asks what to do.
inline constexpr std::chrono::milliseconds kPrinterWait{10000};

struct PrinterSetting {
    enum class Kind { File, Command };
    Kind kind = Kind::File;
    std::filesystem::path path;     // File
    std::vector<std::string> argv;  // Command: the program and its arguments
    // File: how long opening it may wait for a reader (a FIFO nobody reads yet).
    std::chrono::milliseconds wait = kPrinterWait;
};

// Reads a setting; "" gives the default.  Nothing, with *error set, for a command with no program.
std::optional<PrinterSetting> parse_printer_setting(std::string_view text, std::string* error);
// The default setting: "|lp" when lp is found on PATH, else "homeinv-print.prn".
std::string default_printer_setting();
// The program's path when `name` is found on PATH as an executable file (a name with a "/" is taken as is).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

std::unique_ptr<PrinterDevice> open_printer(const PrinterSetting& setting);
// parse_printer_setting and open_printer together; nullptr with *error for a bad setting.
std::unique_ptr<PrinterDevice> make_printer(std::string_view setting, std::string* error);

// The bytes a spooler is given: each byte but CR, LF and FF as the UTF-8 form of its code page 437 glyph.
std::string printer_text_to_utf8(std::string_view bytes);

// One print run on a device, with the critical-error prompt for its faults.
class PrinterOutput : public ReportOutput {
  public:
    // Asks what to do about a fault; the application passes rt.CRITICAL_ERROR("PRINTER", message).
    using Ask = std::function<CriticalAnswer(std::string_view message)>;

    PrinterOutput(PrinterDevice& device, Ask ask);
    ~PrinterOutput() override;  // a run not finished is dropped
    PrinterOutput(const PrinterOutput&) = delete;
    PrinterOutput& operator=(const PrinterOutput&) = delete;

    void send(std::string_view bytes) override;
    // Ends the run: the device delivers it as one job.
    void finish();
    bool aborted() const { return aborted_; }

  private:
    PrinterDevice& device_;
    Ask ask_;
    bool aborted_ = false;
    bool finished_ = false;
};

}  // namespace homeinv
