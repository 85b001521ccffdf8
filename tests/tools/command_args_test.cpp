// The conventions every command's words follow: --help, --, the forms of -o, options with values.
#include "tools/cli/command_args.h"

#include <gtest/gtest.h>

namespace homeinv::tools {
namespace {

TEST(CommandArgs, TheFormsOfEachOption) {
    const CommandSyntax syntax{.switches = {"--csv"}, .valued = {"--format"}};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> output;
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
        EXPECT_EQ(a.output ? std::optional<std::string>(a.output->string()) : std::nullopt, c.output);
        EXPECT_EQ(a.value("--format"), c.format);
        EXPECT_EQ(a.has("--csv"), c.csv);
        EXPECT_EQ(a.operands, c.operands);
        EXPECT_FALSE(a.help);
    }
}

TEST(CommandArgs, HelpAndTheMistakes) {
    const CommandSyntax syntax{.switches = {"--csv"}, .valued = {"--format"}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"x", "-h", "-o", "f"}}) {
        CommandArgs a;
        EXPECT_TRUE(parse_command_args(args, syntax, &a).ok());
        EXPECT_TRUE(a.help);
    }
    struct Case {
        std::vector<std::string> args;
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
        {{"--csv=yes"}, syntax, "unknown option '--csv=yes'"},
        {{"--cvs"}, syntax, "unknown option '--cvs'"},
        {{"-x"}, syntax, "unknown option '-x'"},
        {{"-o", "f"}, {.output = false}, "unknown option '-o'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandArgs a;
        const data::Status st = parse_command_args(c.args, c.syntax, &a);
        EXPECT_FALSE(st.ok());
        EXPECT_EQ(st.message(), c.error);
    }
}

}  // namespace
}  // namespace homeinv::tools
