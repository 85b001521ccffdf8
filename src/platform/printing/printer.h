// The printer device: where the reports go.
//
// A print run (the printer-reset CR and the report after it) is one job.  The device receives the run's
// bytes as they are printed and is told when the run ends:
//   a file or device   the bytes are appended to it unchanged, as they come; opening it never blocks (a
//                      FIFO nobody reads is tried again for the setting's wait, the keyboard asked
//                      meanwhile, then it is a fault)
//   a command          the run is kept and, when it ends, piped to the command's standard input in one go,
//                      code page 437 turned into UTF-8 (CR, LF and FF kept) for the spooler's text filter;
//                      the command must read all of it and exit with status 0
// A device never blocks the program: while the printer takes nothing it asks the keyboard (Ctrl-C brings
// up the Ctrl-Break box, Ctrl-Esc cancels the run: a spooler is ended before its input ends, so nothing is
// submitted), and a printer that takes nothing for the setting's wait is a fault.
//
// The setting (the --printer option or HOMEINV_PRINTER):
//   "FILE:/path" or "/path"   that file or device
//   "|command args"            that command, split on blanks and run without a shell
//   ""                         "|lp" when lp is on PATH, else the file "homeinv-print.prn" in the
//                              current folder (the device's default_file(), so that a run can say
//                              where the list went)
//
// PrinterOutput puts a device behind the reports.  It holds what the report sends and writes it to the
// device at the end of each page, when it has gathered kPrinterBuffer bytes, before a box of the library
// shows and when the run ends: a few writes per page rather than one per section, the bytes the same.
// Every fault goes to the critical-error prompt, whose answer decides (Retry: again from the byte the
// device stopped at; Ignore, Fail: the report goes on without the rest of the section the fault fell in;
// Abort: nothing more of this run is sent), exactly as if each section had been written on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/printing/report.h"
#include "platform/screen/runtime.h"

namespace homeinv {

// While a device waits for its printer (to take bytes, or a spooler to take the job and finish), it calls
// this about every kPrinterPoll: the print run acts on the keyboard there (a break brings up the Ctrl-Break
// box) and returns true when the user asked to stop printing (Ctrl-Esc).
using PrinterWaiting = std::function<bool()>;
inline constexpr std::chrono::milliseconds kPrinterPoll{100};

// How long a printer may keep the program waiting (opening a FIFO nobody reads, taking nothing, a spooler
// not finishing) before the critical-error prompt asks what to do: kPrinterWait, or HOMEINV_PRINTER_TIMEOUT
// in whole seconds from 1 to 3600, which parse_printer_setting() puts in the setting.
inline constexpr std::chrono::milliseconds kPrinterWait{10000};
std::chrono::milliseconds printer_wait_from_environment();

class PrinterDevice {
  public:
    virtual ~PrinterDevice() = default;
    // Takes bytes of the current run.  Returns how many were taken; fewer than all means a fault, which
    // *error describes, or that the user cancelled printing (cancelled()).
    virtual std::size_t write(std::string_view bytes, std::string* error) = 0;
    // Ends the current run: everything written since the last end is one job.  False with *error when
    // the job could not be delivered (the run is then kept, so a second call tries again), or when the
    // user cancelled printing meanwhile (cancelled(): the job was not submitted).
    virtual bool end_run(std::string* error) = 0;
    // Drops what is left of the current run; the next write starts a new one.
    virtual void abandon_run() = 0;

    // The keyboard while the device waits; empty: it waits without asking.
    void set_waiting(PrinterWaiting waiting) { waiting_ = std::move(waiting); }
    void set_stall_timeout(std::chrono::milliseconds timeout) { stall_timeout_ = timeout; }
    // True when the last write or end_run stopped because the user cancelled printing.
    bool cancelled() const { return cancelled_; }
    // The file printing goes to because no printer was named and lp is not installed; empty for a
    // printer that was named, and for the spooler.
    const std::filesystem::path& default_file() const { return default_file_; }
    void set_default_file(std::filesystem::path file) { default_file_ = std::move(file); }

  protected:
    // How a write_waiting() ended.
    struct Written {
        enum class End { All, Failed, Stalled, Cancelled, ReaderGone };
        std::size_t bytes = 0;
        End end = End::All;
        int error = 0;  // the errno of End::Failed (0: the device took nothing and said nothing)
    };
    // Writes the bytes to `fd` (made non-blocking) without blocking the program: while it takes nothing,
    // wait_for() asks the keyboard; it ends early on an error, on the stall timeout, at the user's word
    // (cancelled()), or when `reader_gone` (if given) says that nobody will read the rest.
    Written write_waiting(int fd, std::string_view bytes, const std::function<bool()>& reader_gone = {});

    enum class Waited { Ready, Stalled, Cancelled };
    // Waits until `fd` can take bytes (-1: waits kPrinterPoll and says Ready), asking the keyboard at
    // every kPrinterPoll; Stalled once `since` lies the stall timeout back, Cancelled at the user's word.
    Waited wait_for(int fd, std::chrono::steady_clock::time_point since);
    // "has taken nothing for 10 s", for the fault message; "10 s".
    std::string stall_text() const;
    std::string stall_seconds() const;

    PrinterWaiting waiting_;
    std::chrono::milliseconds stall_timeout_ = kPrinterWait;
    bool cancelled_ = false;
    std::filesystem::path default_file_;
};

struct PrinterSetting {
    enum class Kind { File, Command };
    Kind kind = Kind::File;
    std::filesystem::path path;     // File
    std::vector<std::string> argv;  // Command: the program and its arguments
    // How long opening a file may wait for a reader (a FIFO nobody reads yet), and any printer may take
    // nothing, before that is a fault.
    std::chrono::milliseconds wait = kPrinterWait;
    // The file is the default's, taken because lp is not installed.
    bool default_file = false;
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
    // No more of the run is sent: Abort was answered, or the user cancelled printing (cancelled()).
    bool aborted() const { return aborted_; }
    bool cancelled() const { return cancelled_; }
    // The bytes of this run the device has taken.
    std::uint64_t taken() const { return taken_; }

  private:
    PrinterDevice& device_;
    Ask ask_;
    bool aborted_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
    bool flushing_ = false;
    std::uint64_t taken_ = 0;
    std::string held_;                       // sections sent and not yet written
    std::vector<std::size_t> section_ends_;  // where each of them ends in held_
};

// What PrinterOutput gathers before it writes without waiting for the page to end.
inline constexpr std::size_t kPrinterBuffer = 64 * 1024;

}  // namespace homeinv
