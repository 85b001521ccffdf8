/*
 * Binds the App's references, so runtime and database must outlive it.
 */
#include "shell/app.h"

namespace homeinv {

App::App(Runtime& runtime, data::Database& database, PrinterDevice* printer_device)
    : rt(runtime), db(database), printer(printer_device), ITE(database.ITE), LOC(database.LOC) {}

}  // namespace homeinv
