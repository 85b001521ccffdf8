// The report page model and the printer devices: files, spooler commands, faults and the answers to
// the critical-error prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/print_expected.h"
#include "platform/printing/printer.h"
#include "platform/printing/report.h"
#include "support/temp_dir.h"

namespace homeinv {
namespace {

using test::MemoryOutput;
using test::TempDir;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(ReportModel, PageBreaksFeedToTheFootAndCountPages) {
    MemoryOutput out;
    std::int16_t page = 7;  // opening starts the count again
    Report r(
        out, 3, &page, [&] { return "H" + std::to_string(page) + "|"; },
        [&] { return "F" + std::to_string(page) + "|"; });
    r.print("a", 1);  // opens first
    r.print("b", 2);  // fills the page exactly
    r.print("c", 2);  // does not fit: footer with no LF
    r.print("d", 0);
    r.print("e", 2);  // does not fit after 2 lines: one LF
    r.close();
    EXPECT_EQ(out.str(), "H1|ab\rF1|H2|cd\r\nF2|H3|e\r\nF3|");
    EXPECT_EQ(page, 3);
    EXPECT_FALSE(r.is_open());
    r.close();  // nothing more
    EXPECT_EQ(out.str(), "H1|ab\rF1|H2|cd\r\nF2|H3|e\r\nF3|");
}

TEST(ReportModel, AReportWithoutFooterSendsOnlyItsSections) {
    MemoryOutput out;
    Report reset(out, 59, nullptr);
    reset.print("\r", 0);
    reset.close();
    EXPECT_EQ(out.str(), "\r");
    Report never(
        out, 10, nullptr, [] { return "H"; }, [] { return "F"; });
    never.close();  // never opened: nothing
    EXPECT_EQ(out.str(), "\r");
}

TEST(PrinterSetting, Parses) {
    struct Case {
        std::string text;
        bool ok;
        PrinterSetting::Kind kind;
        std::string path;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"FILE:/dev/usb/lp0", true, PrinterSetting::Kind::File, "/dev/usb/lp0", {}},
        {"out.prn", true, PrinterSetting::Kind::File, "out.prn", {}},
        {"FILE:|x", true, PrinterSetting::Kind::File, "|x", {}},
        {"|lp -d  office ", true, PrinterSetting::Kind::Command, "", {"lp", "-d", "office"}},
        {"|lpr;rm -rf /", true, PrinterSetting::Kind::Command, "", {"lpr;rm", "-rf", "/"}},
        {"|  ", false, {}, "", {}},
        {"FILE:", false, {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto s = parse_printer_setting(c.text, &error);
        ASSERT_EQ(s.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(s->path, c.path);
        EXPECT_EQ(s->argv, c.argv);
    }
    std::string error;
    auto d = parse_printer_setting("", &error);
    ASSERT_TRUE(d.has_value());
    if (find_on_path("lp")) {
        EXPECT_EQ(d->argv, std::vector<std::string>{"lp"});
    } else {
        EXPECT_EQ(d->path, "homeinv-print.prn");
    }
}

TEST(PrinterDevice, FileGetsRawBytesAppendedRunByRun) {
    TempDir dir;
    auto path = dir / "printer.prn";
    write_file(path, "old");
    std::string error;
    auto device = make_printer("FILE:" + path.string(), &error);
    ASSERT_NE(device, nullptr);
    const std::string run1("\r\x00\xC9\xCD\xBB\r\n\f", 8);
    PrinterOutput out(*device, [](std::string_view) { return CriticalAnswer::Abort; });
    out.send(run1.substr(0, 3));
    out.send(run1.substr(3));
    out.finish();
    PrinterOutput again(*device, [](std::string_view) { return CriticalAnswer::Abort; });
    again.send("next");
    again.finish();
    EXPECT_EQ(read_file(path), "old" + run1 + "next");
}

// A print run reaches the device in few writes: what the report sends is held and written out at the end
// of each page (and when the run ends), the bytes exactly as sent.
TEST(PrinterOutputBuffer, ARunIsWrittenOutAtTheEndOfEachPage) {
    TempDir dir;
    const auto path = dir / "printer.prn";
    std::string error;
    auto device = make_printer("FILE:" + path.string(), &error);
    ASSERT_NE(device, nullptr) << error;
    PrinterOutput out(*device, [](std::string_view) { return CriticalAnswer::Abort; });
    Report report(
        out, 2, nullptr, [] { return std::string("H\r\n"); }, [] { return std::string("F\f"); });
    report.print("a\r\n", 1);
    report.print("b\r\n", 1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written before the page is full";
    report.print("c\r\n", 1);  // the first page ends (its footer) before c
    EXPECT_EQ(read_file(path), "H\r\na\r\nb\r\n\rF\f");
    report.close();
    EXPECT_EQ(read_file(path), "H\r\na\r\nb\r\n\rF\fH\r\nc\r\n\r\nF\f");
    out.finish();
    EXPECT_EQ(read_file(path), "H\r\na\r\nb\r\n\rF\fH\r\nc\r\n\r\nF\f");

    // Many sections, one write for their page.
    test::FlakyPrinter counted;
    PrinterOutput counted_out(counted, [](std::string_view) { return CriticalAnswer::Abort; });
    Report long_page(
        counted_out, 5000, nullptr, [] { return std::string("H"); }, [] { return std::string("F"); });
    for (int i = 0; i < 3000; ++i) long_page.print("x", 1);
    long_page.close();
    counted_out.finish();
    EXPECT_EQ(counted.writes, 1);
    ASSERT_EQ(counted.jobs.size(), 1u);
    EXPECT_EQ(counted.jobs[0], "H" + std::string(3000, 'x') + "\r" + std::string(2000, '\n') + "F");
}

// A spooler stand-in: a shell script of that body (its name given when a test needs several).
std::filesystem::path spooler(const TempDir& dir, const std::string& body,
                              const std::string& name = "spool.sh") {
    auto script = dir / name;
    write_file(script, "#!/bin/sh\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

TEST(PrinterDevice, CommandGetsOneUtf8JobPerRun) {
    TempDir dir;
    auto script = spooler(dir, "printf 'JOB\\n' >> \"$1\"; cat >> \"$1\"");
    auto got = dir / "spooled";
    std::string error;
    auto device = make_printer("|" + script.string() + " " + got.string(), &error);
    ASSERT_NE(device, nullptr) << error;
    {
        PrinterOutput out(*device, [](std::string_view) { return CriticalAnswer::Abort; });
        out.send(std::string("\r", 1));
        EXPECT_FALSE(std::filesystem::exists(got));  // nothing leaves before the run ends
        out.send(std::string("\xC9\xCD\xBB\x00 A\r\n\f\x82", 10));
        out.finish();
    }
    EXPECT_EQ(read_file(got), "JOB\n\r\u2554\u2550\u2557  A\r\n\f\u00e9");
    {
        PrinterOutput cancelled(*device, [](std::string_view) { return CriticalAnswer::Abort; });
        cancelled.send("dropped");  // a run never finished is not sent
    }
    PrinterOutput out(*device, [](std::string_view) { return CriticalAnswer::Abort; });
    out.send("x");
    out.finish();
    EXPECT_EQ(read_file(got), "JOB\n\r\u2554\u2550\u2557  A\r\n\f\u00e9JOB\nx");
}

// Answers given to the prompt, in order, and the messages it was shown.
struct Prompt {
    std::deque<CriticalAnswer> answers;
    std::vector<std::string> messages = {};
    PrinterOutput::Ask ask() {
        return [this](std::string_view m) {
            messages.emplace_back(m);
            CriticalAnswer a = answers.empty() ? CriticalAnswer::Fail : answers.front();
            if (!answers.empty()) answers.pop_front();
            return a;
        };
    }
};

TEST(PrinterDevice, FailingCommandsRaiseTheCriticalError) {
    TempDir dir;
    auto count = dir / "count";
    auto script =
        spooler(dir, "cat > /dev/null; echo x >> \"$1\"; echo 'no default destination' >&2; exit 3");
    std::string error;
    auto device = make_printer("|" + script.string() + " " + count.string(), &error);
    Prompt prompt{{CriticalAnswer::Retry, CriticalAnswer::Ignore}};
    PrinterOutput out(*device, prompt.ask());
    out.send("report");
    out.finish();
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_NE(prompt.messages[0].find("exited with status 3: no default destination"), std::string::npos)
        << prompt.messages[0];
    EXPECT_EQ(read_file(count), "x\nx\n");  // tried twice

    auto missing = make_printer("|" + (dir / "no-such-spooler").string(), &error);
    Prompt p2{{CriticalAnswer::Fail}};
    PrinterOutput out2(*missing, p2.ask());
    out2.send("report");
    out2.finish();
    ASSERT_EQ(p2.messages.size(), 1u);
    EXPECT_NE(p2.messages[0].find("cannot run"), std::string::npos) << p2.messages[0];

    // A command that ends without reading its input, with status 0 too, has printed nothing: a fault,
    // whatever the size of the job (the program does not end on SIGPIPE either).
    auto deaf = make_printer("|" + spooler(dir, "exit 0").string(), &error);
    for (std::size_t size : {std::size_t{10}, std::size_t{4} << 20}) {
        Prompt p3{{CriticalAnswer::Fail}};
        PrinterOutput out3(*deaf, p3.ask());
        out3.send(std::string(size, 'x'));
        out3.finish();
        ASSERT_EQ(p3.messages.size(), 1u) << size;
        EXPECT_NE(p3.messages[0].find("without reading its input"), std::string::npos) << p3.messages[0];
    }
}

// A printer that takes nothing for the stall timeout is a fault for the critical-error prompt, not a hang:
// a FIFO whose reader does not read, a spooler that never reads, a spooler that never finishes.  The
// keyboard is asked all the while (the print run's hook acts on Ctrl-C there).
TEST(PrinterDevice, APrinterThatTakesNothingIsAFaultAfterTheStallTimeout) {
    using namespace std::chrono_literals;
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> reader{-1};
    std::thread opener([&] { reader = ::open(fifo.c_str(), O_RDONLY); });  // opens, then never reads
    struct Case {
        const char* what;
        std::string setting;
        std::size_t size;
        const char* message;
    };
    const Case cases[] = {
        {"a FIFO nobody reads", "FILE:" + fifo.string(), std::size_t{1} << 20, "has taken nothing for"},
        {"a spooler that never reads", "|" + spooler(dir, "exec sleep 30", "deaf.sh").string(),
         std::size_t{1} << 20, "has taken nothing for"},
        {"a spooler that never ends",
         "|" + spooler(dir, "cat > /dev/null; exec sleep 30", "hung.sh").string(), 100, "has not finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto device = make_printer(c.setting, &error);
        ASSERT_NE(device, nullptr) << error;
        device->set_stall_timeout(300ms);
        int asked = 0;
        device->set_waiting([&asked] {
            ++asked;
            return false;
        });
        Prompt prompt{{CriticalAnswer::Abort}};
        PrinterOutput out(*device, prompt.ask());
        const auto t0 = std::chrono::steady_clock::now();
        out.send(std::string(c.size, 'x'));
        out.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_NE(prompt.messages[0].find(c.message), std::string::npos) << prompt.messages[0];
        EXPECT_GE(asked, 1);
        EXPECT_TRUE(out.aborted());
    }
    opener.join();
    if (reader >= 0) ::close(reader);
}

// Ctrl-Esc while a spooler takes the job cancels it: the command is ended before its input has ended, so
// nothing is submitted, and no prompt asks about it.
TEST(PrinterDevice, CtrlEscWhileTheSpoolerTakesTheJobCancelsIt) {
    TempDir dir;
    const auto got = dir / "spooled";
    auto script = spooler(dir, "sleep 1; cat > \"$1\"");
    std::string error;
    auto device = make_printer("|" + script.string() + " " + got.string(), &error);
    ASSERT_NE(device, nullptr) << error;
    device->set_waiting([] { return true; });  // Ctrl-Esc at once
    Prompt prompt;
    PrinterOutput out(*device, prompt.ask());
    out.send(std::string(std::size_t{1} << 20, 'x'));
    out.finish();
    EXPECT_TRUE(out.cancelled());
    EXPECT_TRUE(prompt.messages.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(got));
}

TEST(PrinterDevice, FullDeviceAndUnwritablePathRaiseTheCriticalError) {
    for (std::string setting : {"FILE:/dev/full", "/no/such/folder/out.prn"}) {
        SCOPED_TRACE(setting);
        std::string error;
        auto device = make_printer(setting, &error);
        Prompt prompt{{CriticalAnswer::Retry, CriticalAnswer::Ignore, CriticalAnswer::Fail}};
        PrinterOutput out(*device, prompt.ask());
        out.send("first");   // Retry, then Ignore: the report goes on
        out.send("second");  // Fail: goes on
        out.finish();
        ASSERT_EQ(prompt.messages.size(), 3u);
        if (setting == "FILE:/dev/full") {
            EXPECT_NE(prompt.messages[0].find("No space left"), std::string::npos);
        }
    }
}

// The printer setting FILE:FIFO, on a FIFO made at `fifo`, waiting `wait` for a reader.
std::unique_ptr<PrinterDevice> fifo_printer(const std::filesystem::path& fifo,
                                            std::chrono::milliseconds wait) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) return nullptr;
    std::string error;
    std::optional<PrinterSetting> setting = parse_printer_setting("FILE:" + fifo.string(), &error);
    EXPECT_TRUE(setting) << error;
    if (!setting) return nullptr;
    setting->wait = wait;
    return open_printer(*setting);
}

// A FIFO that nobody reads would block an opening for ever: it is waited on for the setting's time, then
// the prompt asks; Retry waits again, and once a reader has come the run goes through.
TEST(PrinterDevice, AFifoNobodyReadsRaisesTheCriticalErrorInsteadOfBlocking) {
    TempDir dir;
    const auto fifo = dir / "printer.fifo";
    auto device = fifo_printer(fifo, std::chrono::milliseconds(200));
    ASSERT_TRUE(device);

    std::string read;
    std::thread reader;
    Prompt prompt;
    PrinterOutput out(*device, [&](std::string_view m) {
        prompt.messages.emplace_back(m);
        if (prompt.messages.size() == 2) {
            reader = std::thread([&] { read = read_file(fifo); });  // reads to the writer's close
        }
        return prompt.messages.size() <= 2 ? CriticalAnswer::Retry : CriticalAnswer::Abort;
    });
    const auto start = std::chrono::steady_clock::now();
    out.send("report");
    out.finish();  // the run is written out (and the file opened) at its end
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    reader.join();
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_NE(prompt.messages[0].find("nothing reads it"), std::string::npos) << prompt.messages[0];
    EXPECT_EQ(read, "report");
}

// Ctrl-Esc while the opening waits for a FIFO nobody reads cancels the run as it does while a write
// waits: no prompt, and the wait is not sat out.
TEST(PrinterDevice, CtrlEscWhileTheOpeningWaitsForAReaderCancelsIt) {
    TempDir dir;
    const auto fifo = dir / "printer.fifo";
    auto device = fifo_printer(fifo, std::chrono::seconds(3));
    ASSERT_TRUE(device);
    int asked = 0;
    device->set_waiting([&asked] { return ++asked == 2; });  // Ctrl-Esc at the second look
    Prompt prompt{{CriticalAnswer::Abort}};
    PrinterOutput out(*device, prompt.ask());
    out.send("report");
    out.finish();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(out.cancelled());
    EXPECT_TRUE(prompt.messages.empty()) << prompt.messages.front();
}

using test::FlakyPrinter;

TEST(PrinterOutputAnswers, RetryResumesIgnoreSkipsAbortDropsTheRun) {
    {
        FlakyPrinter dev;
        dev.budget = 3;
        Prompt prompt;
        prompt.answers = {CriticalAnswer::Retry};
        PrinterOutput out(dev, [&](std::string_view m) {
            dev.budget = 100;  // paper loaded
            return prompt.ask()(m);
        });
        out.send("abcdef");
        out.finish();
        EXPECT_EQ(dev.jobs, std::vector<std::string>{"abcdef"});  // nothing twice, nothing lost
        EXPECT_EQ(prompt.messages, std::vector<std::string>{"PRINTER OUT OF PAPER"});
    }
    {
        FlakyPrinter dev;
        dev.budget = 2;
        Prompt prompt{{CriticalAnswer::Ignore}};
        PrinterOutput out(dev, [&](std::string_view m) {
            auto a = prompt.ask()(m);
            dev.budget = 100;
            return a;
        });
        out.send("abcdef");
        out.send("gh");
        out.finish();
        EXPECT_EQ(dev.jobs, std::vector<std::string>{"abgh"});
    }
    {
        FlakyPrinter dev;
        dev.budget = 2;
        Prompt prompt{{CriticalAnswer::Abort}};
        PrinterOutput out(dev, prompt.ask());
        out.send("abcdef");
        out.flush();  // a page ends: the fault
        dev.budget = 100;
        out.send("gh");  // nothing more of this run, and no more prompts
        out.finish();
        EXPECT_TRUE(out.aborted());
        EXPECT_TRUE(dev.jobs.empty());
        EXPECT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(dev.abandoned, 1);
    }
}

}  // namespace
}  // namespace homeinv
