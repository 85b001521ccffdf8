// homeinv: the full-screen home inventory, and its companion commands on the same files.
//
// This is the one place that catches the program's exits: the stop box's Esc (ProgramExit), a fatal error
// of the files (the error report, exit code 255), and anything unexpected.  The terminal is given back
// before anything is printed, so the report can be read.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/change.h"
#include "data/errors.h"
#include "data/files.h"
#include "platform/console/program_exit.h"
#include "platform/help/help.h"
#include "platform/printing/printer.h"
#include "platform/screen/runtime.h"
#include "platform/terminal/terminal.h"
#include "shell/app.h"
#include "tools/cli/command_args.h"
#include "tools/commands/commands.h"
#include "tools/cli/output.h"

namespace {

using homeinv::tools::visible;  // every word of the command line and every path is shown through it

constexpr const char* kUsage =
    "usage: homeinv [-C DIR] [--printer DEVICE] [--esc-timeout MS]\n"
    "       homeinv [-C DIR] COMMAND [ARGS]\n"
    "\n"
    "Without a command, the full-screen home inventory on the files in the current folder\n"
    "(ITEM.DAT, ITEM.K01, LOCATION.DAT, LOCATION.K01).\n"
    "\n"
    "Commands:\n"
    "  check [--repair] [--strict]           check the files; --repair mends what it can;\n"
    "                                        warns of rooms spelled several ways, rooms not listed,\n"
    "                                        serial numbers on several items\n"
    "  export items|rooms [-o FILE]          write the items or the rooms as CSV\n"
    "  import items|rooms FILE [--all | --sync [--allow-empty]] [--dry-run]\n"
    "                                        add the rows of a CSV file that are not there yet\n"
    "                                        (all or nothing); --sync also deletes the others\n"
    "  report inventory|serials [--format printer|text|csv|html] [-o FILE]\n"
    "                                        the printed lists, to standard output or a file\n"
    "  find [--csv] [-o FILE] [--] TEXT...   the items that hold every TEXT (exit 1: none)\n"
    "  summary [--csv] [-o FILE]             each room's items, value and share of the total\n"
    "  backup [DIR] [--keep N]               copy the four files into DIR/homeinv-YYYYMMDD-HHMMSS\n"
    "                                        (DIR: backups beside them), checked\n"
    "  restore BACKUP                        put a backup's files in place (all or nothing)\n"
    "  rename-room OLD NEW [--exact]         rename a room in the room list and in its items\n"
    "\n"
    "Options:\n"
    "  -C DIR              work on the files in DIR instead of the current folder\n"
    "  --printer DEVICE    where printing goes: a file or device path (FILE:PATH), or |COMMAND\n"
    "                      (default: |lp when lp is installed, else homeinv-print.prn);\n"
    "                      also the environment variable HOMEINV_PRINTER\n"
    "  --esc-timeout MS    how long a lone Esc is waited on, 0 to 10000 (default 25);\n"
    "                      also the environment variable HOMEINV_ESC_TIMEOUT\n"
    "  -h, --help          this text (homeinv COMMAND --help: the command's)\n"
    "  --version           the version\n"
    "  --                  ends the options\n";

struct Options {
    std::string dir;
    std::optional<std::string> printer;
    std::optional<std::chrono::milliseconds> esc_timeout;
    std::vector<std::string> command;  // the command and its words
};

int usage_error(const std::string& message) {
    std::cerr << "homeinv: " << visible(message) << "\n"
              << "Try 'homeinv --help'.\n";
    return 2;
}

// Parses the options before the command; returns an exit code when the program should stop here.
std::optional<int> parse(int argc, char** argv, Options& o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    auto value = [&](const std::string& name, std::string& out) -> bool {
        std::string arg = args[i];
        if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
            out = arg.substr(name.size() + 1);
            return true;
        }
        if (i + 1 >= args.size()) return false;
        out = args[++i];
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string v;
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "homeinv " << HOMEINV_VERSION << "\n";
            return 0;
        } else if (arg == "-C" || arg.rfind("-C", 0) == 0) {
            if (arg.size() > 2) {
                o.dir = arg.substr(2);
            } else if (i + 1 < args.size()) {
                o.dir = args[++i];
            } else {
                return usage_error("-C needs a folder");
            }
        } else if (arg == "--printer" || arg.rfind("--printer=", 0) == 0) {
            if (!value("--printer", v)) return usage_error("--printer needs a device");
            o.printer = v;
        } else if (arg == "--esc-timeout" || arg.rfind("--esc-timeout=", 0) == 0) {
            if (!value("--esc-timeout", v))
                return usage_error("--esc-timeout needs a number of milliseconds");
            o.esc_timeout = homeinv::esc_timeout_setting(v);
            if (!o.esc_timeout) {
                return usage_error("--esc-timeout takes milliseconds from 0 to " +
                                   std::to_string(homeinv::kMaxEscTimeout.count()));
            }
        } else if (arg == "--") {  // ends the options: the next word is the command
            o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usage_error(homeinv::tools::unexpected_argument(
                arg, {"--printer", "--esc-timeout", "--help", "--version", "-C"}));
        } else {
            o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
    }
    return std::nullopt;
}

// What keeps a -C folder from being worked in, in words; nothing when it is a folder.
std::optional<std::string> folder_problem(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return homeinv::data::os_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return std::string("not a folder");
    return std::nullopt;
}

int run_command(const Options& o) {
    using namespace homeinv::tools;
    const std::string& name = o.command[0];
    std::vector<std::string> words(o.command.begin() + 1, o.command.end());
    CommandContext ctx{.dir = o.dir.empty() ? std::filesystem::path(".") : std::filesystem::path(o.dir),
                       .out = std::cout,
                       .err = std::cerr};
    try {
        if (name == "check") return run_check(ctx, words);
        if (name == "export") return run_export(ctx, words);
        if (name == "import") return run_import(ctx, words);
        if (name == "report") return run_report(ctx, words);
        if (name == "find") return run_find(ctx, words);
        if (name == "summary") return run_summary(ctx, words);
        if (name == "backup") return run_backup(ctx, words);
        if (name == "restore") return run_restore(ctx, words);
        if (name == "rename-room") return run_rename_room(ctx, words);
    } catch (const std::filesystem::filesystem_error& e) {
        // A path the folder's files cannot be reached by (a link loop, a name too long): one line.
        std::cerr << "homeinv " << name << ": " << visible(e.path1().string()) << ": " << e.code().message()
                  << "\n";
        return 1;
    }
    std::string unknown = "unknown command '" + name + "'";
    if (std::optional<std::string_view> near = near_miss(
            name,
            {"check", "export", "import", "report", "find", "summary", "backup", "restore", "rename-room"}))
        unknown += "; did you mean '" + std::string(*near) + "'?";
    return usage_error(unknown);
}

// The note that follows a start ended by a damaged key file: `check --repair` rebuilds it from its data
// file.  Empty for any other fault.
std::string repair_note(const Options& o, const std::string& key_file) {
    if (key_file.empty()) return {};
    const std::string where = o.dir.empty() ? "" : " -C " + visible(o.dir);
    return "homeinv: " + key_file + " cannot be used; 'homeinv" + where +
           " check --repair' rebuilds it from its data file";
}

// The key file an error report names, if it names one (NAME.K01 and the like).
std::string key_file_of(const homeinv::data::FatalError& e) {
    const std::string name = std::filesystem::path(e.file()).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.size() != dot + 4 || name.compare(dot, 3, ".K0") != 0) return {};
    return name;
}

int run_fullscreen(const Options& o) {
    using namespace homeinv;
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) {
        std::cerr << "homeinv: cannot work in " << visible(o.dir) << ": " << data::os_error_text(errno) << "\n";
        return 1;
    }
    if (auto refusal = fullscreen_refusal(std::getenv("TERM"))) {
        std::cerr << "homeinv: " << *refusal << "\n";
        return 1;
    }

    // A change cut short by a crash is undone before the files are opened.  The screen hides what is
    // printed now, so it is said again when the program ends.
    std::string undone;
    {
        std::vector<std::string> said;
        const data::Status st =
            data::settle_earlier_change(data::FileSystem::real(), ".", data::EarlierChange::Undo, &said);
        for (const std::string& line : said) {
            std::cerr << "homeinv: " << visible(line) << "\n";
            undone += (undone.empty() ? "" : "; ") + line;
        }
        if (!st.ok()) return 1;
    }

    std::string printer_error;
    std::string setting = o.printer ? *o.printer : "";
    if (setting.empty()) {
        const char* env = std::getenv("HOMEINV_PRINTER");
        setting = env ? env : "";
    }
    std::unique_ptr<PrinterDevice> printer = make_printer(setting, &printer_error);
    if (!printer) {
        std::cerr << "homeinv: printer " << visible(setting) << ": " << visible(printer_error) << "\n";
        return 2;
    }

    TerminalSettings settings = TerminalSettings::from_environment();
    if (o.esc_timeout) settings.esc_timeout = *o.esc_timeout;

    std::unique_ptr<TerminalConsole> console;
    try {
        console = std::make_unique<TerminalConsole>(settings);
    } catch (const std::exception& e) {
        std::cerr << "homeinv: " << e.what() << "\n";
        return 1;
    }

    int code = 0;
    std::string report;
    std::string note;
    {
        Runtime rt(*console);
        install_help(rt);
        std::error_code ec;
        std::filesystem::path here = std::filesystem::current_path(ec);  // the error report names full paths
        data::Database db(data::DatabaseOptions{.dir = ec ? std::filesystem::path(".") : here});
        App app(rt, db, printer.get());
        try {
            app.CONTENTS();
        } catch (const ProgramExit& e) {
            code = e.code;
            note = repair_note(o, app.repairable_key_file);
        } catch (const data::FatalError& e) {
            code = 255;
            report = "homeinv: error " + std::to_string(e.code()) + " " + visible(e.message()) +
                     (e.file().empty() ? std::string() : ": " + visible(e.file()));
            note = repair_note(o, key_file_of(e));
        } catch (const TerminalLost& e) {
            code = 1;
            report = std::string("homeinv: ") + e.what();
        } catch (const std::exception& e) {
            code = 255;
            report = std::string("homeinv: unexpected error: ") + visible(e.what());
        }
        // The screen is left blank for the terminal's restore.
        rt.SET_COLOR();
        rt.CLEAR_AREA();
        console->present(rt.save_screen());
    }
    console->restore();
    if (!undone.empty()) std::cerr << "homeinv: at start, " << visible(undone) << "\n";
    if (!report.empty()) std::cerr << report << "\n";
    if (!note.empty()) std::cerr << note << "\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (auto code = parse(argc, argv, o)) return *code;
    if (!o.dir.empty()) {
        if (auto problem = folder_problem(o.dir)) {
            std::cerr << "homeinv: -C " << visible(o.dir) << ": " << *problem << "\n";
            return 1;
        }
    }
    try {
        if (!o.command.empty()) return run_command(o);
        return run_fullscreen(o);
    } catch (const homeinv::data::FatalError& e) {
        std::cerr << "homeinv: error " << e.code() << " " << visible(e.message())
                  << (e.file().empty() ? "" : ": ") << visible(e.file()) << "\n";
        return 255;
    } catch (const std::exception& e) {
        std::cerr << "homeinv: " << visible(e.what()) << "\n";
        return 255;
    }
}
