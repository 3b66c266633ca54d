// The fixture of the tests that run the real main window offscreen: a
// fresh application state on the Qt platform, KV.INI with a password and
// the test directory as data path, the sign-on played, and every data
// window on the screen closed again at the end.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_window_widget.h"
#include "windows/window_opening.h"
#include "gui_test_support.h"
#include "kv_test_support.h"

namespace kvtest {

class MainWindowTest : public EngineTest {
  protected:
    kv::app::QtPlatform qt;
    std::unique_ptr<kv::app::IniFile> ini;
    std::unique_ptr<kv::app::MainWindow> main;

    void SetUp() override {
        EngineTest::SetUp();
        kv::app::reset_app();
        kv::app::set_platform(&qt);
        kv::app::set_data_window_opener(nullptr);
    }
    void TearDown() override {
        // Deleting a frame may delete others with it (a join's child, say):
        // every frame is held by a guard.
        std::vector<QPointer<kv::app::DataWindowFrame>> all;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<kv::app::DataWindowFrame *>(w)) all.emplace_back(f);
        for (const QPointer<kv::app::DataWindowFrame> &f : all) delete f.data();
        main.reset();
        kv::app::set_platform(nullptr);
        kv::app::reset_app();
        EngineTest::TearDown();
    }
    // Writes KV.INI with the password and the test directory as data path.
    void write_ini(const std::string &password) {
        kv::app::IniFile setup(path("KV.INI"));
        setup.set("KVPASS", "pword", kv::app::hash_password(password));
        setup.set("KVPATH", "path", dir.string());
        ASSERT_TRUE(setup.save());
    }
    // Signs on to KV.INI as it stands with the password and shows the main
    // window at the size given.
    void start_main(const std::string &password, int width, int height) {
        ini = std::make_unique<kv::app::IniFile>(path("KV.INI"));
        ModalScript sign_on = sign_on_script(QString::fromStdString(password));
        main = kv::app::start_main_window(*ini);
        ASSERT_NE(main, nullptr);
        main->resize(width, height);
        QApplication::processEvents();
    }
    kv::app::DataView *directory() {
        return qobject_cast<kv::app::DataView *>(main->directory_widget());
    }
    // What the directory shows in the column for the table (its name in the
    // first column as shown, in lower case), read through its accessible
    // table; empty when no row shows it.
    QString directory_text(const QString &table, int column) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(directory());
        QAccessibleTableInterface *rows = iface ? iface->tableInterface() : nullptr;
        if (!rows) return {};
        for (int r = 0; r < rows->rowCount(); ++r)
            if (QAccessibleInterface *name = rows->cellAt(r, 0);
                name && name->text(QAccessible::Name) == table)
                return rows->cellAt(r, column)->text(QAccessible::Name);
        return {};
    }
    // Selects the table in the directory (every row of it shown): false,
    // with a test failure, when no row names it.
    bool select_in_directory(const std::string &table) {
        kv::app::DataView *view = directory();
        const kv::app::WindowState &s = *view->logic().state();
        for (size_t i = 0; i < s.rows.size() && s.rows[i].record > 0; ++i) {
            view->logic().select_own();
            d4go(s.rows[i].record);
            std::string name = f4str(f4ref("FILE_NAME"));
            name.erase(name.find_last_not_of(' ') + 1);
            if (name == table) {
                view->logic().select_row(i);
                return true;
            }
        }
        ADD_FAILURE() << table << " is not in the directory";
        return false;
    }
    // Opens the table from the directory with Enter, choosing in the index
    // choice the index whose line starts with `index` (the first when
    // empty): the new data window, or nullptr.
    kv::app::DataWindowFrame *open_with_index(const std::string &table, const std::string &index) {
        if (!select_in_directory(table)) return nullptr;
        const QString wanted = QString::fromStdString(index);
        ModalScript choose([wanted](QWidget *modal) {
            auto *dialog = qobject_cast<kv::app::IndexChoiceDialog *>(modal);
            if (!dialog) return false;
            dialog->list()->setCurrentRow(0);
            for (int i = 0; i < dialog->list()->count(); ++i)
                if (!wanted.isEmpty() && dialog->list()->item(i)->text().startsWith(wanted))
                    dialog->list()->setCurrentRow(i);
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == "&OK") b->click();
            return true;
        });
        key(directory(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_TRUE(choose.done());
        const std::vector<kv::app::DataWindowFrame *> open = frames();
        return open.empty() ? nullptr : open.front();
    }
    // The data windows on the screen.
    std::vector<kv::app::DataWindowFrame *> frames() {
        std::vector<kv::app::DataWindowFrame *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<kv::app::DataWindowFrame *>(w); f && f->isVisible())
                out.push_back(f);
        return out;
    }
};

}  // namespace kvtest
