// The steps of a scrolling list, shared by the item list and the room list.
//
// A list holds one page of records at most: the page table mirrors the visible rows.  Moving past either
// end of the page reads one more record through the key and slides the page by a line; the paging keys
// slide it by up to a page; after a change the page is rebuilt around the record concerned.  The two
// lists differ only in their sizes, their file and key, and how a record becomes an entry and a row: the
// Traits class gives those.
//
//   struct Traits {
//       using Entry = ...;
//       static constexpr data::FileId file;  static constexpr data::KeyId key;
//       static void record_to_entry(App&, Entry&);      // RECORD_TO_ENTRY (without PG:RECNO)
//       static void entry_to_key(App&, const Entry&);   // ENTRY_TO_KEY
//       static void entry_to_row(App&, const Entry&, int bar_row);  // ENTRY_TO_ROW
//   };
#pragma once

#include "shell/app.h"
#include "shell/page_table.h"

namespace homeinv {

template <class Traits>
class Browse {
  public:
    using Entry = typename Traits::Entry;

    Browse(App& app, BrowseLocals& v, PageTable<Entry>& table) : app_(app), v_(v), T_(table) {}

    void RECORD_TO_ENTRY() {
        Traits::record_to_entry(app_, T_.PG);
        T_.PG.RECNO = static_cast<std::int32_t>(db().POINTER(Traits::file));
    }
    void ENTRY_TO_KEY() { Traits::entry_to_key(app_, T_.PG); }
    void ENTRY_TO_ROW() { Traits::entry_to_row(app_, T_.PG, v_.BAR_ROW); }

    void READ_SELECTED() {
        T_.fetch(v_.BAR_ROW);
        db().GET(Traits::file, T_.PG.RECNO);
    }

    void TAKE_NEXT() {
        v_.ENTRY_FOUND = 0;
        if (!db().EOF_(Traits::file)) {
            db().NEXT(Traits::file);
            v_.ENTRY_FOUND = 1;
            RECORD_TO_ENTRY();
            T_.append(T_.PG);
            T_.fetch(T_.count() - v_.PAGE_SIZE);  // drops entry 1 when the table became over-full
            T_.remove();
        }
    }

    void TAKE_PREVIOUS() {
        v_.ENTRY_FOUND = 0;
        if (!db().BOF(Traits::file)) {
            db().PREVIOUS(Traits::file);
            v_.ENTRY_FOUND = 1;
            RECORD_TO_ENTRY();
            T_.insert_first(T_.PG);
            T_.fetch(v_.PAGE_SIZE + 1);
            T_.remove();
        }
    }

    void PAINT_PAGE() {
        std::uint8_t remembered = v_.BAR_ROW;
        for (v_.BAR_ROW = 1; v_.BAR_ROW <= T_.count(); ++v_.BAR_ROW) {
            T_.fetch(v_.BAR_ROW);
            ENTRY_TO_ROW();
            if (T_.PG.RECNO == v_.TARGET_RECNO) remembered = v_.BAR_ROW;
        }
        v_.BAR_ROW = remembered;
        v_.TARGET_RECNO = 0;
        db().CLEAR(Traits::file);
    }

    void TOP_PAGE() {
        clear_list_area();
        T_.empty();
        db().SET(Traits::key);
        for (v_.BAR_ROW = 1; v_.BAR_ROW <= v_.PAGE_SIZE; ++v_.BAR_ROW) {
            TAKE_NEXT();
            if (!v_.ENTRY_FOUND) break;
        }
        v_.BAR_ROW = 1;
        PAINT_PAGE();
    }

    void BOTTOM_PAGE() {
        std::uint8_t remembered = v_.BAR_ROW;
        clear_list_area();
        T_.empty();
        db().SET(Traits::key);
        for (v_.BAR_ROW = v_.PAGE_SIZE; v_.BAR_ROW >= 1; --v_.BAR_ROW) {
            TAKE_PREVIOUS();
            if (!v_.ENTRY_FOUND) break;
        }
        v_.BAR_ROW = remembered;
        PAINT_PAGE();
    }

    void PAGE_FORWARD() {
        int remembered_count = T_.count();
        for (int i = 0; i < v_.PAGE_SIZE; ++i) {
            TAKE_NEXT();
            if (!v_.ENTRY_FOUND) {
                if (remembered_count == 0) {
                    BOTTOM_PAGE();
                    return;
                }
                break;
            }
        }
        PAINT_PAGE();
    }

    void PAGE_BACKWARD() {
        for (int i = 0; i < v_.PAGE_SIZE; ++i) {
            TAKE_PREVIOUS();
            if (!v_.ENTRY_FOUND) break;
        }
        PAINT_PAGE();
    }

    void POSITION_AFTER_LAST() {
        T_.fetch(T_.count());
        ENTRY_TO_KEY();
        db().SET(Traits::key, Traits::key, T_.PG.RECNO);
        db().NEXT(Traits::file);
    }

    void POSITION_AT_FIRST() {
        T_.fetch(1);
        ENTRY_TO_KEY();
        db().SET(Traits::key, Traits::key, T_.PG.RECNO);
        db().PREVIOUS(Traits::file);
    }

    void PAGE_AT_TARGET() {
        db().SET(Traits::key, Traits::key, v_.TARGET_RECNO);
        if (v_.TARGET_RECNO == 0) {
            db().NEXT(Traits::file);
            v_.TARGET_RECNO = static_cast<std::int32_t>(db().POINTER(Traits::file));
            db().SKIP(Traits::file, -1);
        }
        T_.empty();
        PAGE_FORWARD();
    }

    void REBUILD_PAGE() {
        T_.fetch(1);
        ENTRY_TO_KEY();
        db().SET(Traits::key, Traits::key, T_.PG.RECNO);
        T_.empty();
        PAGE_FORWARD();
    }

    // The one-line moves of Down and Up: slide the page by one record when there is one.
    void LINE_DOWN() {
        POSITION_AFTER_LAST();
        TAKE_NEXT();
        if (v_.ENTRY_FOUND) {
            app_.rt.SCROLL_AREA(v_.LIST_TOP, v_.LIST_LEFT, v_.LIST_HEIGHT, v_.LIST_WIDTH,
                                app_.rt.FIELD_HEIGHT(3));
            T_.fetch(T_.count());
            ENTRY_TO_ROW();
        }
    }
    void LINE_UP() {
        POSITION_AT_FIRST();
        TAKE_PREVIOUS();
        if (v_.ENTRY_FOUND) {
            app_.rt.SCROLL_AREA(v_.LIST_TOP, v_.LIST_LEFT, v_.LIST_HEIGHT, v_.LIST_WIDTH,
                                -app_.rt.FIELD_HEIGHT(3));
            T_.fetch(1);
            ENTRY_TO_ROW();
        }
    }

    // --- The passes of the list loop shared by both lists ----------------------------------------------
    enum class Pass { Leave, Next, List };

    // After ACCEPT and the list's own tests of the last key: Ctrl-Enter outside the list, the two stop
    // fields, and the empty file (whose list completes at once: the form opens for an add).  List means the
    // list field completed on a page of records and the caller acts on the key.
    template <class Form>
    Pass stop_fields_and_empty_file(keys::Key key, Form&& form) {
        Runtime& rt = app_.rt;
        if (key == keys::CtrlEnter && rt.DONE_FIELD() != 3) {
            rt.SCREEN_TO_VARS();
            rt.GOTO_FIELD(rt.DONE_FIELD());
            rt.FINISH_SCREEN();
            return Pass::Next;
        }
        switch (rt.DONE_FIELD()) {
            case 1:
                return (key == keys::Esc || v_.HAS_RECORDS == 0) ? Pass::Leave : Pass::Next;
            case 2:
                if (key == keys::Esc) {
                    rt.GOTO_FIELD(Runtime::Rel::Before);
                } else {
                    rt.GOTO_FIELD(3);
                }
                return Pass::Next;
            case 3:
                break;
            default:
                return Pass::Next;
        }
        if (T_.count() != 0) return Pass::List;
        db().CLEAR(Traits::file);
        app_.REQUEST_CODE = request::kAdd;
        db().GET(Traits::file, 0);
        form();
        v_.TARGET_RECNO = static_cast<std::int32_t>(db().POINTER(Traits::file));
        TOP_PAGE();
        if (T_.count() == 0) {
            v_.HAS_RECORDS = 0;
            rt.GOTO_FIELD(1);
        }
        return Pass::Next;
    }

    // Ins: the form adds a record; when it wrote one the page is rebuilt starting at it.
    template <class Form>
    void add_record(Form&& form) {
        db().CLEAR(Traits::file);
        app_.REQUEST_CODE = request::kAdd;
        db().GET(Traits::file, 0);
        form();
        if (app_.REQUEST_CODE == request::kDone) {
            v_.TARGET_RECNO = static_cast<std::int32_t>(db().POINTER(Traits::file));
            PAGE_AT_TARGET();
        }
    }

    // Enter on the selected record, read by READ_SELECTED: the form changes it.  Unless the form was left
    // without writing, the page is rebuilt at the record (from the top when it could not be read).
    template <class Form>
    void change_selected(Form&& form) {
        if (db().ERROR_CODE() == 0) {
            app_.REQUEST_CODE = request::kChange;
            form();
            if (app_.REQUEST_CODE != request::kDone) return;
        }
        v_.TARGET_RECNO = static_cast<std::int32_t>(db().POINTER(Traits::file));
        PAGE_AT_TARGET();
    }

    // Del: the form deletes the selected record; the page is reloaded from its top, the bar kept.
    template <class Form>
    void delete_selected(Form&& form) {
        READ_SELECTED();
        if (db().ERROR_CODE() != 0) return;
        app_.REQUEST_CODE = request::kDelete;
        form();
        if (app_.REQUEST_CODE == request::kDone) {
            std::uint8_t bar = v_.BAR_ROW;
            REBUILD_PAGE();
            v_.BAR_ROW = bar;
        }
    }

    // The keys of the list that move it (Down, PgDn, Ctrl-PgDn, Up, PgUp, Ctrl-PgUp); false for others.
    bool move(keys::Key key) {
        switch (key) {
            case keys::Down:
                LINE_DOWN();
                return true;
            case keys::PgDn:
                POSITION_AFTER_LAST();
                PAGE_FORWARD();
                return true;
            case keys::CtrlPgDn:
                BOTTOM_PAGE();
                v_.BAR_ROW = static_cast<std::uint8_t>(T_.count());
                return true;
            case keys::Up:
                LINE_UP();
                return true;
            case keys::PgUp:
                POSITION_AT_FIRST();
                PAGE_BACKWARD();
                return true;
            case keys::CtrlPgUp:
                TOP_PAGE();
                v_.BAR_ROW = 1;
                return true;
            default:
                return false;
        }
    }

  private:
    data::Database& db() { return app_.db; }
    void clear_list_area() { app_.rt.CLEAR_AREA(v_.LIST_TOP, v_.LIST_LEFT, v_.LIST_HEIGHT, v_.LIST_WIDTH); }

    App& app_;
    BrowseLocals& v_;
    PageTable<Entry>& T_;
};

}  // namespace homeinv
