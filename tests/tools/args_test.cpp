// Every companion command reads its words the same way: --help, --, and the forms of -o.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/cli/command_args.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::read_bytes;
using test::run;

// The name is the word the messages are expected to carry after "homeinv", so it follows what the
// command prints and not the function's name: run_rename_room goes with "rename-room".
struct Named {
    const char* name;
    test::Command command;
};
// The first two tests loop over this table, so a command added here gets the help and usage checks
// with no further code.
const Named kCommands[] = {
    {"check", run_check},   {"export", run_export},   {"import", run_import},
    {"report", run_report}, {"find", run_find},       {"summary", run_summary},
    {"backup", run_backup}, {"restore", run_restore}, {"rename-room", run_rename_room},
};

// Eighteen runs, nine commands by two spellings, each in a fresh folder, so that nothing left by
// one run can affect the next.
TEST(CommandArgs, HelpPrintsTheUsageOnStandardOutputAndExitsZero) {
    for (const Named& c : kCommands) {
        for (const char* help : {"--help", "-h"}) {
            homeinv::test::TempDir dir;
            test::Run r = run(c.command, dir.path(), {help});
            EXPECT_EQ(r.code, 0) << c.name << " " << help << ": " << r.err;
            EXPECT_EQ(r.out.rfind(std::string("usage: homeinv ") + c.name, 0), 0u) << c.name << ": " << r.out;
            EXPECT_EQ(r.err, "") << c.name;
            // The folder began empty, so this shows that asking for help creates no file there.
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
        }
    }
}

TEST(CommandArgs, UsageErrorsNameTheCommandAndExitTwo) {
    for (const Named& c : kCommands) {
        homeinv::test::TempDir dir;
        test::Run r = run(c.command, dir.path(), {"--no-such-option"});
        EXPECT_EQ(r.code, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // The newline right after the quoted word is part of the match: it shows that no "did you
        // mean" follows when the word is near to nothing the command takes.
        EXPECT_EQ(
            r.err.rfind(std::string("homeinv ") + c.name + ": unexpected argument '--no-such-option'\n", 0),
            0u)
            << r.err;
        EXPECT_NE(r.err.find(std::string("Try 'homeinv ") + c.name + " --help'."), std::string::npos)
            << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
    }
}

// An operand a command does not take and an option it does not know are said in the same words, and a
// near miss of what it takes is named.
TEST(CommandArgs, EveryCommandSaysAWordItDoesNotTakeInOneWording) {
    // The text in said is the whole first line of the error output. Where it has no suggestion,
    // the case also demands that none is made, as for 'items' given to check.
    struct Case {
        test::Command command;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {run_check, {"items"}, "homeinv check: unexpected argument 'items'"},
        {run_check, {"--repiar"}, "homeinv check: unexpected argument '--repiar'; did you mean '--repair'?"},
        {run_export, {"rooms", "x"}, "homeinv export: unexpected argument 'x'"},
        {run_export, {"itmes"}, "homeinv export: unexpected argument 'itmes'; did you mean 'items'?"},
        {run_export,
         {"rooms", "--ouput", "f"},
         "homeinv export: unexpected argument '--ouput'; did you mean '--output'?"},
        {run_import,
         {"items", "f.csv", "--dryrun"},
         "homeinv import: unexpected argument '--dryrun'; did you mean '--dry-run'?"},
        {run_import, {"room", "f.csv"}, "homeinv import: unexpected argument 'room'; did you mean 'rooms'?"},
        {run_import, {"items", "a.csv", "b.csv"}, "homeinv import: unexpected argument 'b.csv'"},
        {run_report,
         {"inventroy"},
         "homeinv report: unexpected argument 'inventroy'; did you mean 'inventory'?"},
        {run_report, {"serials", "items"}, "homeinv report: unexpected argument 'items'"},
        {run_report,
         {"inventory", "--fromat", "csv"},
         "homeinv report: unexpected argument '--fromat'; did you mean '--format'?"},
        {run_find, {"--cvs", "lamp"}, "homeinv find: unexpected argument '--cvs'; did you mean '--csv'?"},
        {run_summary, {"rooms"}, "homeinv summary: unexpected argument 'rooms'"},
        {run_summary, {"--html"}, "homeinv summary: unexpected argument '--html'"},
        {run_backup, {"--kep", "2"}, "homeinv backup: unexpected argument '--kep'; did you mean '--keep'?"},
        {run_restore, {"a", "b"}, "homeinv restore: unexpected argument 'b'"},
        {run_rename_room,
         {"a", "b", "--exat"},
         "homeinv rename-room: unexpected argument '--exat'; did you mean '--exact'?"},
        {run_rename_room, {"a", "b", "c"}, "homeinv rename-room: unexpected argument 'c'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        homeinv::test::TempDir dir;
        test::Run r = run(c.command, dir.path(), c.args);
        EXPECT_EQ(r.code, 2);
        // Cuts at the first newline; whatever follows, such as the hint to try --help, is not
        // compared.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.said);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(CommandArgs, EveryFormOfTheOutputOption) {
    homeinv::test::TempDir dir;
    const std::string rooms = "room\nHall\n";
    // Export needs something to write: with "-" import reads the rooms from the string passed
    // last.
    ASSERT_EQ(run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    const std::string csv = "room\r\nHall\r\n";
    const std::string file = (dir / "out.csv").string();
    // The value comes as the next word or joined on, for the short and the long name; the last
    // form also puts the option before the operand.
    const std::vector<std::vector<std::string>> forms = {
        {"rooms", "-o", file},
        {"rooms", "-o" + file},
        {"rooms", "--output", file},
        {"--output=" + file, "rooms"},
    };
    for (const auto& args : forms) {
        // Without this, a form that wrote nothing would pass on the file left by the form before
        // it.
        std::filesystem::remove(file);
        test::Run r = run(run_export, dir.path(), args);
        EXPECT_EQ(r.code, 0) << args.back() << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_bytes(file), csv) << args.back();
    }
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"rooms", "-o", "-"}, {"rooms", "--output=-"}}) {
        test::Run r = run(run_export, dir.path(), args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, csv);
    }
    // A value that is missing, or a second output, is a usage error.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-o"}, {"--output"}, {"-o", "a", "--output=b"}}) {
        // The option words go after the operand, so that a bare -o or --output comes last and has
        // no word left to take as its value.
        std::vector<std::string> words = {"rooms"};
        words.insert(words.end(), args.begin(), args.end());
        EXPECT_EQ(run(run_export, dir.path(), words).code, 2);
        // Swaps the operand for one that report takes, so that the output option is what fails
        // here, as it was for export.
        words[0] = "inventory";
        EXPECT_EQ(run(run_report, dir.path(), words).code, 2);
    }
}

TEST(CommandArgs, AfterDoubleDashHelpIsAnOperand) {
    homeinv::test::TempDir dir;
    test::Run r = run(run_export, dir.path(), {"--", "--help"});
    // Help would exit with 0; code 2 and the message show that the word was read as an operand,
    // one that export does not know.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("unexpected argument '--help'"), std::string::npos) << r.err;
}

// Nine words make seven entries: "--keep" takes "3" as its value, and "--" ends the options
// without an entry of its own. The "-k" and "--keep" behind it come out as operands although they
// are spelled like the option asked for, and "-" is an operand even before it.
TEST(ArgReader, ReadsFlagsOptionsAndOperands) {
    const std::vector<std::string> words = {"-x", "--keep", "3",  "--keep=4", "-k5",
                                            "-",  "--",     "-k", "--keep"};
    ArgReader a(words);
    std::vector<std::string> seen;
    while (a.next()) {
        std::string value;
        if (a.flag("--x", "-x")) {
            seen.push_back("flag");
        } else if (a.option("--keep", "-k", &value)) {
            seen.push_back("keep " + value);
        } else {
            // No expected entry starts with "option "; one would mean a word was taken for an
            // unknown option.
            seen.push_back((a.is_option() ? "option " : "operand ") + a.word());
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"flag", "keep 3", "keep 4", "keep 5", "operand -", "operand -k",
                                              "operand --keep"}));
}

}  // namespace
}  // namespace homeinv::tools
