// homeinv: the full-screen home inventory, and its companion commands on the same files.
//
// This is the one place that catches the program's exits: the stop box's Esc (ProgramExit), a fatal error
// of the files (the error report, exit code 255), and anything unexpected.  The terminal is given back
// before anything is printed, so the report can be read.
#include <fcntl.h>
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
#include "data/check.h"
#include "data/errors.h"
#include "data/files.h"
#include "platform/console/program_exit.h"
#include "platform/help/help.h"
#include "platform/printing/printer.h"
#include "platform/screen/runtime.h"
#include "platform/terminal/terminal.h"
#include "shell/app.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/commands/backup.h"
#include "tools/commands/commands.h"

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

// The folder the files are in, as the user names it on the command line.
std::string shown_dir(const Options& o) {
    return o.dir.empty() ? "." : o.dir;
}

// The note that follows a start ended by a damaged key file: `check --repair` rebuilds it from its data
// file.  Empty for any other fault.
std::string repair_note(const Options& o, const std::string& key_file) {
    if (key_file.empty()) return {};
    return "homeinv: " + key_file + " cannot be used; '" + homeinv::tools::homeinv_in(shown_dir(o)) +
           " check --repair' rebuilds it from its data file";
}

// The note that follows a start ended by a data file (`file`, in the current folder) that no repair
// mends: the restore of the newest backup beside it that checks out.  Empty for any other file or fault,
// or when there is no such backup.
std::string restore_note(const Options& o, const std::string& file) {
    using namespace homeinv;
    const std::string name = std::filesystem::path(file).filename().string();
    for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
        if (name != data::data_file_name(f)) continue;
        const data::CheckReport r = data::check_report(".", f);
        if (r.data_missing || r.data_mendable) return {};
        const std::string hint = tools::restore_hint(".", shown_dir(o));
        return hint.empty() ? "" : "homeinv: " + name + " cannot be used; " + hint;
    }
    return {};
}

// What keeps the start from making or opening the files of the current folder, known before it begins:
// a file it would create (a data file, or a key file beside its data file) in a folder it may not write
// in, a file there that it may not read and write.  The start itself goes on as ever (the stop box, or
// a later error report, follows); this says why, with the code that fits the system's reason.
std::vector<std::string> start_problems() {
    using namespace homeinv;
    auto reason = [](int e) {
        const int code = data::code_from_errno(e, data::IoKind::Open);
        return "error " + std::to_string(code) + " " + data::errno_message(code, e);
    };
    std::vector<std::string> problems, to_create;
    // False when the file is not there; said when it is but may not be read and written.
    auto usable = [&](const std::string& name) {
        if (::access(name.c_str(), F_OK) != 0) return false;
        if (::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            problems.push_back(name + " cannot be opened to read and write: " + reason(errno));
        return true;
    };
    for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
        if (!usable(data::data_file_name(f))) {
            to_create.push_back(data::data_file_name(f));  // with its key file
        } else if (!usable(data::key_file_name(f))) {
            to_create.push_back(data::key_file_name(f));
        }
    }
    if (!to_create.empty() && ::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int e = errno;
        std::string names;
        for (std::size_t i = 0; i < to_create.size(); ++i)
            names += (i == 0 ? "" : i + 1 == to_create.size() ? " and " : ", ") + to_create[i];
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        problems.insert(problems.begin(),
                        names + " cannot be created in " + visible(ec ? "." : here.string()) + ": " +
                            reason(e) +
                            "; start homeinv in a folder you may write in, or name one with -C DIR");
    }
    return problems;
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
        std::cerr << "homeinv: cannot work in " << visible(o.dir) << ": " << data::os_error_text(errno)
                  << "\n";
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

    for (const std::string& problem : start_problems()) std::cerr << "homeinv: " << problem << "\n";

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
    std::string fatal_file;  // the file of a fatal error, looked at once the terminal is back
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
            fatal_file = e.file();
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
    if (note.empty() && !fatal_file.empty()) note = restore_note(o, fatal_file);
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
