// Every dialog widget of the program against its flow: the widget made for
// a dialog number has a control under each id the flow names, and no other.
// A flow that reads or sets a control its widget lacks would otherwise work
// in the scripted tests and do nothing in the program.
#include <gtest/gtest.h>

#include <QWidget>

#include <set>
#include <span>

#include "analysis/column_statistics.h"
#include "directory/code_page_choice.h"
#include "directory/delete_database.h"
#include "directory/file_statistics.h"
#include "directory/import_table.h"
#include "forms/field_edit_command.h"
#include "forms/form_layout.h"
#include "forms/pack_dialog.h"
#include "forms/program_form_host.h"
#include "forms/search_commands.h"
#include "platform/qt/flow_dialog.h"
#include "print/printer_select.h"
#include "shell/qt/dialog_widgets.h"
#include "tables/index_maintenance.h"
#include "tables/table_definition.h"
#include "views/join_definition.h"
#include "views/view_definition.h"
#include "windows/index_choice.h"
#include "windows/view_choice.h"

namespace {

using namespace kv::app;
using namespace kv::app::forms;

// A flow of a dialog number naming given controls: the widget is built for
// it as for the real flow, which names the same list.
class NamedControls : public DialogFlow {
  public:
    NamedControls(int id, std::span<const int> controls) : id_(id), controls_(controls) {}
    int dialog_id() const override { return id_; }
    std::span<const int> controls() const override { return controls_; }
    void start(DialogSurface &) override {}
    void notify(DialogSurface &, int, Notify) override {}

  private:
    int id_;
    std::span<const int> controls_;
};

std::set<int> widget_ids(FlowDialog &widget) {
    std::set<int> ids;
    for (const auto &entry : widget.controls()) ids.insert(entry.first);
    return ids;
}

TEST(DialogWidgets, EveryWidgetHasExactlyTheControlsOfItsFlow) {
    install_qt_windows();
    struct Case {
        int id;
        std::span<const int> controls;
    };
    const Case cases[] = {
        {dlg5::id, dlg5::controls},       {dlg109::id, dlg109::controls},
        {dlg126::id, dlg126::controls},   {dlg127::id, dlg127::controls},
        {dlg130::id, dlg130::controls},   {dlg135::id, dlg135::controls},
        {dlg140::id, dlg140::controls},   {dlg158::id, dlg158::controls},
        {dlg163::id, dlg163::controls},   {dlg189::id, dlg189::controls},
        {dlg190::id, dlg190::controls},   {dlg192::id, dlg192::controls},
        {dlg199::id, dlg199::controls},   {dlg201::id, dlg201::controls},
        {dlg203::id, dlg203::controls},   {dlg213::id, dlg213::controls},
        {dlg216::id, dlg216::controls},   {dlg230::id, dlg230::controls},
        {dlg232::id, dlg232::controls},   {dlg371::id, dlg371::controls},
    };
    std::set<int> covered;
    for (const Case &c : cases) {
        SCOPED_TRACE("dialog " + std::to_string(c.id));
        covered.insert(c.id);
        NamedControls flow(c.id, c.controls);
        std::unique_ptr<FlowDialog> widget = make_dialog_widget(flow, nullptr);
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget_ids(*widget), std::set<int>(c.controls.begin(), c.controls.end()));
    }

    // The two built at run time, from their real flows: a form page from
    // its layout, and the field edit, whose OK and Cancel are menu commands.
    {
        SCOPED_TRACE("form page");
        covered.insert(kFormPageDialog);
        std::vector<dict::FieldRow> fields(2);
        fields[0].name = "CODE";
        fields[0].type = 'C';
        fields[0].length = 2;
        fields[1].name = "BORN";
        fields[1].type = 'D';
        fields[1].length = 8;
        for (int i = 0; i < 2; ++i) fields[i].sequence = i + 1;
        const std::vector<dict::FormRow> rows = generate_form_rows("T       ", fields, ScreenMetrics());
        ASSERT_GE(rows.size(), 3u);
        ProgramFormHost host(0, "T");
        FormWindow window;
        int32_t record = 0;
        FormPage page(host, window, page_layout(rows[0], {rows[1], rows[2]}), record);
        FormPageFlow flow(page);
        std::unique_ptr<FlowDialog> widget = make_dialog_widget(flow, nullptr);
        ASSERT_TRUE(widget);
        const std::set<int> named(flow.controls().begin(), flow.controls().end());
        EXPECT_EQ(named.size(), 6u);  // two labels, two edits, OK and Cancel
        EXPECT_EQ(widget_ids(*widget), named);
    }
    {
        SCOPED_TRACE("field edit");
        covered.insert(kFieldEditDialog);
        ProgramFormHost host(0, "T");
        EditField field;
        field.width = 10;
        FieldEdit edit(host, EditTarget{}, field);
        FieldEditFlow flow(edit, PlacementInput{});
        std::unique_ptr<FlowDialog> widget = make_dialog_widget(flow, nullptr);
        ASSERT_TRUE(widget);
        std::set<int> named(flow.controls().begin(), flow.controls().end());
        named.erase(kFieldEditOk);
        named.erase(kFieldEditCancel);
        EXPECT_EQ(widget_ids(*widget), named);
    }

    // Every registered widget is checked here.
    const std::vector<int> numbers = dialog_widget_numbers();
    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()), covered);
}

#ifdef KV_CHECK_INVARIANTS
// In a build with invariant checks the Qt dialog stops, naming the check,
// when a flow touches an id its widget lacks; the title is the window's own.
TEST(DialogWidgetsDeathTest, AnIdTheWidgetLacksStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    install_qt_windows();
    NamedControls flow(dlg127::id, dlg127::controls);
    std::unique_ptr<FlowDialog> widget = make_dialog_widget(flow, nullptr);
    ASSERT_TRUE(widget);
    EXPECT_DEATH(widget->set_text(999, "x"), "invariant broken");
    widget->set_text(kIdTitle, "Title");
    EXPECT_EQ(widget->text(kIdTitle), "Title");
}
#endif

}  // namespace
