// Ctrl-Break while a list prints: the break box at the next loop test; Enter goes on, Esc ends the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_harness.h"
#include "platform/printing/printer.h"

namespace homeinv::test {
namespace {

class PrintBreak : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int n = 0; n < 30; ++n) h.add_item({"Room", "Item " + std::to_string(n), n, ""});
        std::string error;
        printer = make_printer("FILE:" + (h.dir / "printed.prn").string(), &error);
        ASSERT_TRUE(printer) << error;
        h.app.printer = printer.get();
    }
    std::string printed() const {
        std::ifstream in(h.dir / "printed.prn", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool break_box_shown() const {
        for (const Frame& f : h.console.wait_frames())
            for (const std::string& row : rows_text(f, 1, 1, 25, 80))
                if (row.find("'Ctrl-Break'") != std::string::npos) return true;
        return false;
    }
    AppHarness h;
    std::unique_ptr<PrinterDevice> printer;
};

TEST_F(PrintBreak, EnterInTheBreakBoxGoesOnPrinting) {
    h.console.type(keys::Enter);  // print
    h.console.type_break();
    h.console.type(keys::Enter);  // go on
    EXPECT_TRUE(h.run([&] { h.app.PRINT_INV(); }));
    EXPECT_TRUE(break_box_shown());
    EXPECT_NE(printed().find("TOTAL PERSONAL PROPERTY"), std::string::npos);
}

TEST_F(PrintBreak, EscInTheBreakBoxEndsTheProgram) {
    h.console.type(keys::Enter);
    h.console.type_break();
    h.console.type(keys::Esc);
    try {
        h.app.PRINT_SER();
        ADD_FAILURE() << "the program went on";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_TRUE(break_box_shown());
}

// What was printed before the Ctrl-Break box showed has reached the printer when the box shows (the
// printer's buffer is written out before any box), so ending the program there loses none of it.
TEST_F(PrintBreak, WhatWasPrintedBeforeTheBreakBoxReachesThePrinter) {
    h.console.type(keys::Enter);
    h.app.PRINT_INV();
    const std::string whole = printed();
    ASSERT_NE(whole.find("TOTAL PERSONAL PROPERTY"), std::string::npos);
    std::filesystem::remove(h.dir / "printed.prn");

    h.console.type(keys::Enter);
    h.console.type_break();
    h.console.type(keys::Esc);
    EXPECT_THROW(h.app.PRINT_INV(), ProgramExit);
    const std::string part = printed();
    EXPECT_GT(part.size(), 1u + 61u) << "the reset CR and the page header at least";
    EXPECT_LT(part.size(), whole.size());
    EXPECT_EQ(whole.substr(0, part.size()), part);
}

}  // namespace
}  // namespace homeinv::test
