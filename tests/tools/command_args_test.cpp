// The conventions every command's words follow: --help, --, the forms of -o, options with values.
#include "tools/cli/command_args.h"

#include <gtest/gtest.h>

namespace homeinv::tools {
namespace {

// These rows must parse without error. Each one compares all the results, so a word that landed in
// the wrong place shows up too: in "a -- -o --csv --" the first "--" is dropped, and everything
// after it, the second "--" included, becomes an operand while csv stays false.
TEST(CommandArgs, TheFormsOfEachOption) {
    const CommandSyntax syntax{.switches = {"--csv"}, .valued = {"--format"}};
    struct Case {
        std::vector<std::string> args;
        // Empty both when no output option is given and when its name is "-", the word for
        // standard output.
        std::optional<std::string> output;
        // Unset and empty are different answers: "--format=" gives an empty string, no --format at
        // all gives nullopt.
        std::optional<std::string> format;
        bool csv;
        std::vector<std::string> operands;
    } cases[] = {
        {{"inventory", "-o", "out.txt"}, "out.txt", {}, false, {"inventory"}},
        {{"-oout.txt", "inventory"}, "out.txt", {}, false, {"inventory"}},
        {{"--output", "out.txt"}, "out.txt", {}, false, {}},
        {{"--output=out.txt"}, "out.txt", {}, false, {}},
        {{"-o", "-"}, {}, {}, false, {}},
        {{"--output=-", "x"}, {}, {}, false, {"x"}},
        {{"--format", "html", "a", "--csv", "b"}, {}, "html", true, {"a", "b"}},
        {{"--format=csv"}, {}, "csv", false, {}},
        {{"--format="}, {}, "", false, {}},
        {{"-", "a"}, {}, {}, false, {"-", "a"}},
        {{"a", "--", "-o", "--csv", "--"}, {}, {}, false, {"a", "-o", "--csv", "--"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandArgs a;
        ASSERT_TRUE(parse_command_args(c.args, syntax, &a).ok());
        // The parsed output has to be turned into a string before it can be compared, and an unset
        // one must not be dereferenced, so it maps to nullopt by hand.
        EXPECT_EQ(a.output ? std::optional<std::string>(a.output->string()) : std::nullopt, c.output);
        EXPECT_EQ(a.value("--format"), c.format);
        EXPECT_EQ(a.has("--csv"), c.csv);
        EXPECT_EQ(a.operands, c.operands);
        EXPECT_FALSE(a.help);
    }
}

TEST(CommandArgs, HelpAndTheMistakes) {
    const CommandSyntax syntax{.switches = {"--csv"}, .valued = {"--format"}};
    // The second list puts -h between an operand and an output file: help is recognised in any
    // place and in its short form, and the other words do not make the parse fail.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"x", "-h", "-o", "f"}}) {
        CommandArgs a;
        EXPECT_TRUE(parse_command_args(args, syntax, &a).ok());
        EXPECT_TRUE(a.help);
    }
    struct Case {
        std::vector<std::string> args;
        // Held per row because the last two rows turn output off: -o and --output=f are then
        // unknown words like any other, with no hint.
        CommandSyntax syntax;
        std::string error;
    } cases[] = {
        {{"-o"}, syntax, "-o needs a file name (- for standard output)"},
        {{"--output"}, syntax, "--output needs a file name (- for standard output)"},
        {{"-o", ""}, syntax, "-o needs a file name (- for standard output)"},
        {{"--output="}, syntax, "--output= needs a file name (- for standard output)"},
        {{"-o", "a", "-ob"}, syntax, "-o given twice"},
        {{"--format"}, syntax, "--format needs a value"},
        {{"--format", "a", "--format=b"}, syntax, "--format given twice"},
        {{"--csv=yes"}, syntax, "--csv takes no value"},
        // A word the command does not take has one wording, with the option it nearly spells.
        {{"--cvs"}, syntax, "unexpected argument '--cvs'; did you mean '--csv'?"},
        {{"-csv"}, syntax, "unexpected argument '-csv'; did you mean '--csv'?"},
        {{"--CSV"}, syntax, "unexpected argument '--CSV'; did you mean '--csv'?"},
        {{"--fromat=html"}, syntax, "unexpected argument '--fromat=html'; did you mean '--format'?"},
        {{"--ouptut", "f"}, syntax, "unexpected argument '--ouptut'; did you mean '--output'?"},
        {{"--hlep"}, syntax, "unexpected argument '--hlep'; did you mean '--help'?"},
        {{"--html"}, syntax, "unexpected argument '--html'"},
        {{"-x"}, syntax, "unexpected argument '-x'"},
        {{"-o", "f"}, {.output = false}, "unexpected argument '-o'"},
        {{"--output=f"}, {.output = false}, "unexpected argument '--output=f'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandArgs a;
        const data::Status st = parse_command_args(c.args, c.syntax, &a);
        EXPECT_FALSE(st.ok());
        // Compared whole. The option is named as typed, "--output=" with its equals sign, and the
        // hint for "--fromat=html" weighs only the part before "=": with the value counted, the
        // word would be far more than two edits from "--format".
        EXPECT_EQ(st.message(), c.error);
    }
}

// A near miss is a slip of typing (a letter wrong, missing, extra, or two swapped), never a guess between
// short words: one edit in a word of 2 to 5 letters, two from 6 on, letter case aside.
TEST(CommandArgs, NearMissesAreSlipsOfTypingOnly) {
    const std::vector<std::string_view> commands = {"check",   "export", "import",  "report",     "find",
                                                    "summary", "backup", "restore", "rename-room"};
    struct Case {
        std::string_view word;
        std::vector<std::string_view> candidates;
        std::optional<std::string_view> near;
    } cases[] = {
        {"exprot", commands, "export"},
        {"imprt", commands, "import"},
        {"EXPORT", commands, "export"},
        {"chek", commands, "check"},
        {"rename", commands, std::nullopt},
        {"renameroom", commands, "rename-room"},
        {"sumary", commands, "summary"},
        {"list", commands, std::nullopt},
        {"fnd", commands, "find"},
        {"--dryrun", {"--dry-run", "--all"}, "--dry-run"},
        {"--al", {"--dry-run", "--all"}, "--all"},
        {"-x", {"-o", "-h"}, std::nullopt},
        {"--ab", {"--all"}, std::nullopt},
        {"inventroy", {"inventory", "serials"}, "inventory"},
        {"serial", {"inventory", "serials"}, "serials"},
        {"", {"a"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word));
        // Leading dashes do not count as letters: "-x" has one letter, so it gets no hint although
        // "-o" is one edit away. "--ab" has two and may differ by one edit, but "--all" needs two.
        EXPECT_EQ(near_miss(c.word, c.candidates), c.near);
    }
    // A swap must count as one edit here: "itmes" has five letters, and as two replaced letters it
    // would be over its limit of one.
    EXPECT_EQ(unexpected_argument("itmes", {"items", "rooms"}),
              "unexpected argument 'itmes'; did you mean 'items'?");
    EXPECT_EQ(unexpected_argument("things", {"items", "rooms"}), "unexpected argument 'things'");
}

}  // namespace
}  // namespace homeinv::tools
