// Every dialog widget of the program, by dialog number.  A new dialog adds
// one line here (see docs/ARCHITECTURE.md).
#include "shell/qt/dialog_widgets.h"

#include <QtGlobal>

#include "analysis/qt/chart_window.h"
#include "directory/qt/code_page_dialog.h"
#include "directory/qt/file_statistics_dialog.h"
#include "directory/qt/maintenance_dialogs.h"
#include "forms/qt/form_dialogs.h"
#include "memo/qt/memo_edit_window.h"
#include "print/print_job.h"
#include "print/qt/qt_print_platform.h"
#include "tables/qt/table_dialogs.h"
#include "views/qt/view_dialogs.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_view_accessible.h"
#include "windows/qt/data_window_widget.h"
#include "windows/window_opening.h"

// The help pages and icons; called by name so that the static library's
// resource object is linked in.
static void init_resources() {
    Q_INIT_RESOURCE(korvane);
}

namespace kv::app {

void install_qt_windows() {
    init_resources();
    install_accessibility();
    add_choice_dialogs();
    add_file_statistics_dialog();
    add_code_page_dialog();
    add_maintenance_dialogs();
    add_table_dialogs();
    add_view_dialogs();
    forms::add_form_dialogs();
    set_data_window_opener(&qt_data_window_opener());
    add_print_dialogs();
    set_print_platform(&qt_print_platform());
    set_memo_window_opener(&qt_memo_window_opener());
    add_analysis_windows();
}

}  // namespace kv::app
