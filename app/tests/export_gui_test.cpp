// Export on the real widgets, offscreen: the demo's orders of 1996 (a view
// with begin and end conditions over the date index) exported with Ctrl+E
// through the save-file dialog, the CSV on disk compared byte for byte with
// kvdb's dump of the same records, and a workbook written through the menu
// item, pressed over the accessibility interface, with the Excel type
// chosen in the dialog.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <iterator>

#include "core/app_state.h"
#include "main_window_fixture.h"
#include "windows_fixture.h"
#include "windows/data_window.h"

namespace kv::app {
namespace {

using kvtest::key;
using kvtest::ModalScript;

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string kvdb_dump(const std::vector<std::string> &options) {
    std::vector<std::string> args = {KVDB_PROGRAM, "dump"};
    args.insert(args.end(), options.begin(), options.end());
    int status = -1;
    std::string out = kvtest::run_program(args, status);
    EXPECT_EQ(status, 0) << "kvdb dump failed";
    return out;
}

// The accessible item named `name` among the children of `parent`, and
// among theirs (a menu bar's popup lies one level below its item).
QAccessibleInterface *accessible_child(QAccessibleInterface *parent, const QString &name,
                                       int depth = 3) {
    if (!parent || depth == 0) return nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface *child = parent->child(i);
        if (!child) continue;
        if (child->text(QAccessible::Name) == name) return child;
        if (QAccessibleInterface *found = accessible_child(child, name, depth - 1)) return found;
    }
    return nullptr;
}

class ExportGuiTest : public kvtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        kvtest::set_up_demo(dir.string(), path("KV.INI"));
        start_main("demo", 900, 640);
    }
    // Opens ORDERS in its view of 1996 from the directory.
    DataWindowFrame *open_orders_of_1996() {
        DataView *view = directory();
        for (int i = 0; i < 12; ++i) {
            const RowEntry *row = view->logic().state()->selected_row();
            if (!row) break;
            view->logic().select_own();
            d4go(row->record);
            if (std::string(f4str(f4ref("FILE_NAME"))).rfind("ORDERS", 0) == 0) break;
            key(view, Qt::Key_Down);
            QApplication::processEvents();
        }
        ModalScript choose([](QWidget *modal) {
            if (modal->objectName() != "ViewChoiceDialog") return false;
            auto *list = modal->findChild<QListWidget *>("viewList");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().startsWith("y1996")) list->setCurrentRow(i);
            modal->findChild<QPushButton *>("select")->click();
            return true;
        });
        key(directory(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_TRUE(choose.done());
        return frames().empty() ? nullptr : frames().back();
    }
    // Plays the user of the save-file dialog (the name typed, the type
    // chosen) and of the box that follows; the box's text in `told`.
    std::unique_ptr<ModalScript> answer(const std::string &file, const QString &type,
                                        std::string &told) {
        return std::make_unique<ModalScript>([this, file, type, &told](QWidget *modal) {
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                // The type chosen, then the name typed into the name field
                // (the dialog changes the name's extension with the type).
                if (!type.isEmpty()) dialog->selectNameFilter(type);
                auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
                if (!name) return false;
                // Typed and saved in one step, as the dialog's Save button
                // does: the dialog fills the field itself once its folder is
                // read, which on a busy machine may come after a name typed
                // earlier.
                const QString typed = QString::fromStdString(path(file));
                QMetaObject::invokeMethod(
                    dialog,
                    [dialog, name, typed] {
                        name->setText(typed);
                        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                    },
                    Qt::QueuedConnection);
                return false;
            }
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                told = box->text().toStdString();
                box->accept();
                return true;
            }
            return false;
        });
    }
};

TEST_F(ExportGuiTest, CtrlEWritesTheViewsRecordsAsKvdbDumpsThem) {
    DataWindowFrame *frame = open_orders_of_1996();
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    view->setFocus();
    QApplication::processEvents();
    QAction *action = frame->command_action(wcmd::export_rows);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "E&xport...");

    std::string told;
    {
        auto script = answer("orders96.csv", {}, told);
        QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
        QApplication::processEvents();
        EXPECT_TRUE(script->done());
    }
    const std::string written = read_text(path("orders96.csv"));
    const std::string dumped =
        kvdb_dump({path("ORDERS.DBF"), "--format", "csv", "--index", path("ORDDATE.NTX"),
                   "--filter", "DTOS(ORDDATE) >= '19960101' .AND. DTOS(ORDDATE) <= '19961231'"});
    EXPECT_EQ(written, dumped);
    // Some orders of 1996, not all the orders.
    const size_t lines = static_cast<size_t>(std::count(dumped.begin(), dumped.end(), '\n'));
    EXPECT_GT(lines, 2u);
    view->logic().select_own();
    EXPECT_LT(lines - 1, static_cast<size_t>(d4reccount()));
    EXPECT_EQ(told, std::to_string(lines - 1) + " records exported to " + path("orders96.csv") + ".");

    // The menu item pressed over the accessibility interface, as a screen
    // reader's user would; the Excel type chosen and no extension typed.
    QAccessibleInterface *query =
        accessible_child(QAccessible::queryAccessibleInterface(frame->menuBar()), "Query", 1);
    ASSERT_NE(query, nullptr);
    QAccessibleInterface *item = accessible_child(query, "Export...");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->actionInterface(), nullptr);
    EXPECT_EQ(item->text(QAccessible::Accelerator), "Ctrl+E");
    told.clear();
    {
        auto script = answer("orders96", "Excel workbook (*.xlsx)", told);
        item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QApplication::processEvents();
        EXPECT_TRUE(script->done());
    }
    EXPECT_EQ(read_text(path("orders96.xlsx")).substr(0, 2), "PK");
    EXPECT_NE(told.find("orders96.xlsx"), std::string::npos) << told;
}

}  // namespace
}  // namespace kv::app
