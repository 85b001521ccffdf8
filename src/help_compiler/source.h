// The help source format read by homeinv-help, and its translation into the windows of a help file.
//
// A source file is UTF-8 text made of windows.  A line that begins with "@" is a directive; every other
// line is a text line of the window being described ("@@" at the start of a line stands for a literal "@").
//
//   @# any text              a comment, anywhere
//   @window NAME             starts a window; NAME is 1 to 8 characters without blanks, stored in upper case
//   @size auto | H W         the window's height and width, frame included (default auto: the text's size
//                            plus the frame and a one-column margin at each side)
//   @place auto | ROW COL    placed next to the last screen area (default), or fixed at that screen position
//   @attr HH                 the window's PC attribute in hex (default 70: black on light grey)
//   @link HH                 the attribute of cross-reference texts (default: the window's)
//   @strong HH               the attribute of {{emphasised}} texts (default: the window's, high intensity)
//   @title TEXT              shown centred in the top frame line
//   @frame double | single | none   (default double)
//   @divider                 (among the text lines) a horizontal line across the window, joined to the frame
//
// The directives other than @divider and @# come before the window's first text line.  Text lines stand
// inside the frame with one blank column at each side (from window row 1, column 1 when there is no frame);
// trailing blanks are ignored, and so are blank lines at the end of a window.  Within a text line:
//
//   [[NAME|text]]   a cross-reference: "text" is shown, and selecting it shows the window NAME
//   [[NAME]]        a cross-reference shown as its own name
//   {{text}}        text in the strong attribute
//
// Tabs are refused (widths would be guesses), and so are characters that code page 437 does not have.
// Every fault is reported as "file:line: message" (with the column where it helps).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/help/help_format.h"

namespace homeinv::help_compiler {

struct Diagnostic {
    std::string file;
    int line = 0;
    std::string message;
    std::string text() const;  // "file:line: message"
};

class Compiler {
  public:
    // Reads one source file's text; faults are collected.
    void add_source(std::string_view file_name, std::string_view text);
    // Checks what needs every source (cross-reference targets) and returns the windows, in source order.
    std::vector<help::NamedWindow> finish();

    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

    struct PendingRef {
        std::string file;
        int line;
        std::string target;
    };

  private:
    void error(std::string_view file, int line, std::string message);
    std::vector<help::NamedWindow> windows_;
    std::vector<PendingRef> refs_;
    std::vector<Diagnostic> diagnostics_;
};

}  // namespace homeinv::help_compiler
