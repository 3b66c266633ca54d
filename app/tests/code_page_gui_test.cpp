// A table whose header names no code page, written in CP866, on the real
// widgets offscreen: it opens as mojibake; File, Code Page... ranks CP866
// first and previews it; once kept, the data window, a form, quick search
// and a printed PDF read it right, and the choice is in the dictionary.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <cstdio>
#include <filesystem>

#include "core/app_state.h"
#include "core/menus.h"
#include "dictionary/code_page_override.h"
#include "dictionary/dictionary.h"
#include "forms/qt/form_dialogs.h"
#include "forms_test_support.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "platform/text_codec.h"
#include "print/print_job.h"
#include "print/qt/qt_print_platform.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "windows/data_window.h"
#include "windows/qt/choice_dialogs.h"
#include "directory/qt/code_page_dialog.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {
namespace {

using kvtest::key;
using kvtest::ModalScript;

const char *const kNames[] = {"Москва", "Иванов Иван", "Съешь ещё этих булок", "Ленинград",
                              "Новосибирск"};

std::string cp866(const std::string &utf8) {
    return TextCodec("CP866").encode(utf8);
}

std::string command_output(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

class CodePageGuiTest : public kvtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        const std::string d = dir.string();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(d, error)) << error;
        const std::vector<D4FIELD> fields = {kvtest::field("NAME", 'C', 30),
                                             kvtest::field("CITY", 'C', 12)};
        std::vector<kvtest::Row> rows;
        for (const char *name : kNames) rows.push_back({cp866(name), "X"});
        // The engine writes no language driver: byte 29 stays 0.
        kvtest::make_table(path("RUSS.DBF"), fields, rows, path("RNAME.NTX"), "NAME");
        ASSERT_EQ(kvtest::read_bytes(path("RUSS.DBF"))[29], 0);
        {
            dict::Dictionary dictionary;
            ASSERT_TRUE(dictionary.open(d)) << dictionary.error();
            ASSERT_TRUE(dictionary.register_table({0, "RUSS", "Russian names"},
                                                  kvtest::field_rows(fields),
                                                  {{0, "", "RNAME", "NAME"}}));
        }
        d4close_all();
        write_ini("secret");
        start_main("secret", 1000, 700);
    }
    void TearDown() override {
        qt_print_platform().set_pdf_file_chooser({});
        set_print_platform(nullptr);
        printer_choice() = PrinterChoice{};
        MainWindowTest::TearDown();
    }
    void select_russ() { select_in_directory("RUSS"); }
    DataWindowFrame *open_russ() { return open_with_index("RUSS", ""); }
    // The text of a cell as the window shows it, through its accessibility.
    static QString cell(DataView *view, int row, int column) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
        if (!iface || !iface->tableInterface()) return {};
        QAccessibleInterface *c = iface->tableInterface()->cellAt(row, column);
        return c ? c->text(QAccessible::Name) : QString();
    }
};

TEST_F(CodePageGuiTest, AChosenCodePageReadsTheTableRightEverywhere) {
    DataWindowFrame *frame = open_russ();
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    QApplication::processEvents();
    // Index order: Иванов Иван first.  Read as Windows-1252 it is mojibake.
    const QString first = QString::fromUtf8("Иванов Иван");
    EXPECT_NE(cell(view, 0, 0).toLower(), first.toLower());
    EXPECT_EQ(frame->windowTitle(), "File: RUSS     Index rname") << "the configured code page";
    kvtest::save_screenshot(frame, "code_page_mojibake");

    // File, Code Page...: CP866 ranks first and its preview reads right.
    select_russ();
    ModalScript choose([&](QWidget *modal) {
        auto *dialog = qobject_cast<CodePageDialog *>(modal);
        if (!dialog) return false;
        EXPECT_TRUE(dialog->candidates()->item(0)->text().startsWith("CP866"))
            << dialog->candidates()->item(0)->text().toStdString();
        dialog->candidates()->setCurrentRow(0);
        EXPECT_EQ(dialog->preview()->item(0)->text(), QString::fromUtf8("Москва | X"));
        kvtest::save_screenshot(dialog, "code_page_dialog");
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == "&Keep") b->click();
        return true;
    });
    main->command_action(cmd::code_page)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(choose.done());
    EXPECT_EQ(app().codepage_overrides["RUSS"], "CP866");

    // The data window.
    view->update();
    QApplication::processEvents();
    EXPECT_EQ(cell(view, 0, 0).toLower(), first.toLower());
    EXPECT_NE(frame->windowTitle().indexOf("[CP866]"), -1) << frame->windowTitle().toStdString();
    kvtest::save_screenshot(frame, "code_page_chosen");

    // A form on the selected record.
    ModalScript form([&](QWidget *modal) {
        if (!qobject_cast<forms::FormPageDialog *>(modal)) return false;
        EXPECT_EQ(modal->findChild<QLineEdit *>("NAME")->text(), first);
        modal->findChild<QPushButton *>("cancel")->click();
        return true;
    });
    key(view, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(form.done());

    // Quick search: a Cyrillic letter seeks in the table's code page.
    key(view, 0, QString::fromUtf8("Н"));
    QApplication::processEvents();
    const WindowState &s = *view->logic().state();
    int selected = -1;
    for (size_t i = 0; i < s.rows.size(); ++i)
        if (s.rows[i].selected) selected = static_cast<int>(i);
    ASSERT_GE(selected, 0);
    EXPECT_EQ(cell(view, selected, 0).toLower(), QString::fromUtf8("Новосибирск").toLower());
    clear_quick_search();

    // Printing to a PDF.
    if (command_output("command -v pdftotext").empty()) GTEST_SKIP() << "no pdftotext";
    const std::string pdf = path("russ.pdf");
    qt_print_platform().set_pdf_file_chooser([pdf] { return pdf; });
    set_print_platform(&qt_print_platform());
    printer_choice().printer = {kPdfPrinterName, kPdfPrinterPort};
    ASSERT_EQ(print_window(view->logic().id()), 0);
    const std::string text = command_output("pdftotext -layout '" + pdf + "' -");
    for (const char *name : kNames) EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;

    // The choice is in the dictionary: read again, and removed with Table's Own.
    app().codepage_overrides.clear();
    ASSERT_TRUE(dict::load_code_page_overrides());
    EXPECT_EQ(app().codepage_overrides["RUSS"], "CP866");
    ASSERT_TRUE(dict::set_code_page_override("RUSS", ""));
    ASSERT_TRUE(dict::load_code_page_overrides());
    EXPECT_EQ(app().codepage_overrides.count("RUSS"), 0u);
}

}  // namespace
}  // namespace kv::app
