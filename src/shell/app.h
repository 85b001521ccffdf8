// The application: the ten procedures and the program-wide state they share.
//
// One App is created per run (and per test), so every run starts fresh.  Procedures are plain member
// functions without parameters; their static locals live in the structs below, which keep their values
// from one call to the next within a run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "data/files.h"
#include "data/record.h"
#include "platform/console/keys.h"
#include "platform/printing/report.h"
#include "platform/screen/runtime.h"
#include "shell/page_table.h"
#include "shell/report_locals.h"

namespace homeinv {

class PrinterDevice;  // platform/printing/printer.h

// The values of REQUEST_CODE: what an entry form is to do with the record in the buffer, or that the room
// list is the item form's look-up; 0 once it is done (the record written, or a room picked).
namespace request {
inline constexpr std::int16_t kDone = 0;
inline constexpr std::int16_t kAdd = 1;
inline constexpr std::int16_t kChange = 2;
inline constexpr std::int16_t kDelete = 3;
inline constexpr std::int16_t kLookUp = 4;
}  // namespace request

// A scrolling list's page table entry and the locals of a browse.
struct ItemPageEntry {
    data::Str<25> ROOM;
    data::Str<35> ITEM;
    data::Dec7 VALUE;
    std::int32_t RECNO = 0;
};
struct RoomPageEntry {
    data::Str<25> ROOM;
    std::int32_t RECNO = 0;
};

struct BrowseLocals {
    std::uint8_t BAR_ROW = 0;
    std::uint8_t LIST_TOP = 0;
    std::uint8_t LIST_LEFT = 0;
    std::uint8_t PAGE_SIZE;
    std::uint8_t LIST_HEIGHT;
    std::uint8_t LIST_WIDTH;
    std::uint8_t ENTRY_FOUND = 0;
    std::int32_t TARGET_RECNO = 0;
    std::int32_t ENTRY_REQUEST = 0;
    std::int32_t HAS_RECORDS = 0;
};

class App {
  public:
    App(Runtime& rt, data::Database& db, PrinterDevice* printer = nullptr);

    // The procedure table.
    void CONTENTS();
    void G_OPENFILES();
    void SHOW_ITEMS();
    void MAIN();
    void GET_ITEM();
    void UPDATE_ROOM();
    void GET_ROOM();
    void PRINT_INV();
    void PRINT_SER();
    void CONFIRM_PRT();

    // The run-time library and the files.
    Runtime& rt;
    data::Database& db;
    PrinterDevice* printer;

    // The record buffers and the file and key names, as the procedures name them.
    data::ItemRecord& ITE;
    data::LocationRecord& LOC;
    static constexpr data::FileId ITEM = data::FileId::ITEM;
    static constexpr data::FileId LOCATION = data::FileId::LOCATION;

    // Program-wide variables.
    std::int16_t REQUEST_CODE = request::kDone;
    data::Str<30> FORM_MESSAGE;
    std::int16_t REPORT_PAGE = 0;

    // Where CONTENTS names the help file.
    std::string help_file = "D:\\TAVRINE\\PROGRAMS\\CONTENTS.HLP";

    // Static locals of the procedures.
    struct {
        data::Str<32> menu;  // the menu field's variable
    } MAIN_;
    struct {
        BrowseLocals v{.PAGE_SIZE = 19, .LIST_HEIGHT = 19, .LIST_WIDTH = 75};
        PageTable<ItemPageEntry> PAGE_TABLE;
        std::string FIND_TEXT;  // what F3 was last asked to find, for Shift-F3
    } SHOW_ITEMS_;
    struct {
        BrowseLocals v{.PAGE_SIZE = 15, .LIST_HEIGHT = 15, .LIST_WIDTH = 27};
        PageTable<RoomPageEntry> PAGE_TABLE;
    } UPDATE_ROOM_;
    struct {
        std::int32_t SAVED_REQUEST = 0;
    } GET_ITEM_;
    InventoryLocals PRINT_INV_;
    SerialLocals PRINT_SER_;

    // The date the inventory list prints; tests fix it.  Empty: today on the local clock.
    std::function<CalendarDate()> report_today;

    // Set by G_OPENFILES when the program ends in its stop box on a damaged key file, which the companion
    // command `check --repair` rebuilds: the file's name, for the note printed once the terminal is back.
    std::string repairable_key_file;
};

}  // namespace homeinv
