// The printer device: where the reports go.
//
// A print run (the printer-reset CR and the report after it) is one job.  The device receives the run's
// bytes as they are printed and is told when the run ends:
//   a file or device   the bytes are appended to it unchanged, as they come
//   a command          the run is kept and, when it ends, piped to the command's standard input in one go,
//                      code page 437 turned into UTF-8 (CR, LF and FF kept) for the spooler's text filter
//
// The setting (the --printer option or HOMEINV_PRINTER):
//   "FILE:/path" or "/path"   that file or device
//   "|command args"            that command, split on blanks and run without a shell
//   ""                         "|lp" when lp is on PATH, else the file "homeinv-print.prn" in the
//                              current folder
//
// PrinterOutput puts a device behind the reports.  It holds what the report sends and writes it to the
// device at the end of each page, when it has gathered kPrinterBuffer bytes, before a box of the library
// shows and when the run ends: a few writes per page rather than one per section, the bytes the same.
// Every fault goes to the critical-error prompt, whose answer decides (Retry: again from the byte the
// device stopped at; Ignore, Fail: the report goes on without the rest of the section the fault fell in;
// Abort: nothing more of this run is sent), exactly as if each section had been written on its own.
#pragma once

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

struct PrinterSetting {
    enum class Kind { File, Command };
    Kind kind = Kind::File;
    std::filesystem::path path;     // File
    std::vector<std::string> argv;  // Command: the program and its arguments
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
    void page_end() override { flush(); }
    // Writes out what is held (the critical-error prompt answering its faults).
    void flush();
    // Ends the run: what is held is written out and the device delivers the run as one job.
    void finish();
    bool aborted() const { return aborted_; }

  private:
    PrinterDevice& device_;
    Ask ask_;
    bool aborted_ = false;
    bool finished_ = false;
    bool flushing_ = false;
    std::string held_;                        // sections sent and not yet written
    std::vector<std::size_t> section_ends_;   // where each of them ends in held_
};

// What PrinterOutput gathers before it writes without waiting for the page to end.
inline constexpr std::size_t kPrinterBuffer = 64 * 1024;

}  // namespace homeinv
