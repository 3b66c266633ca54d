// The help pages: every link resolves and every page is reached from the
// contents; F1 in every dialog opens the dialog's own topic, which names
// its controls; every function of the expression engine is described with
// an example whose stated result the engine gives; the worked view example
// selects from the demo data exactly the records the page says.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <cstring>

#include "core/date_text.h"
#include "dictionary/dictionary.h"
#include "dictionary/keys.h"
#include "dictionary/setup.h"
#include "gui_test_support.h"
#include "kv_test_support.h"
#include "shell_test_support.h"
#include "kvengine.h"
#include "platform/ini_file.h"
#include "platform/qt/flow_dialog.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/dialog_widgets.h"
#include "shell/qt/sign_on_dialog.h"
#include "shell/sign_on.h"
#include "windows/window_menus.h"

namespace kv::app {
namespace {

QString page_text(const QString &page) {
    QFile file(QUrl(page).path().prepend(':'));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Entities read, the text as it stands (blanks kept).
QString entities(QString html) {
    html.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&nbsp;", " ");
    return html.replace("&amp;", "&");
}

// The text a reader sees: tags dropped, entities read, blanks collapsed.
QString plain(QString html) {
    html.replace(QRegularExpression("<[^>]*>"), " ");
    return entities(html).simplified();
}

bool has_anchor(const QString &html, const QString &anchor) {
    return html.contains(QString("name=\"%1\"").arg(anchor)) ||
           html.contains(QString("id=\"%1\"").arg(anchor));
}

// The topic at an anchor: its heading and its text up to the next heading.
struct Topic {
    QString heading, text;
};
Topic topic_at(const QString &html, const QString &anchor) {
    const qsizetype at = html.indexOf(QString("name=\"%1\"").arg(anchor));
    if (at < 0) return {};
    const qsizetype heading_end = html.indexOf(QRegularExpression("</h[1-4]>"), at);
    qsizetype next = html.indexOf(QRegularExpression("<h[1-4]"), heading_end);
    if (next < 0) next = html.size();
    return {plain(html.mid(at, heading_end - at).prepend("<")),
            plain(html.mid(heading_end, next - heading_end))};
}

class HelpGuiTest : public kvtest::EngineTest {
  protected:
    QtPlatform qt;

    void SetUp() override {
        EngineTest::SetUp();
        reset_app();
        set_platform(&qt);
        install_qt_windows();
    }
    void TearDown() override {
        set_platform(nullptr);
        reset_app();
        EngineTest::TearDown();
    }
    // The page and anchor the help window shows.
    std::pair<QString, QString> shown() {
        if (!qt.help_window() || !qt.help_window()->isVisible()) return {};
        const QUrl url(qt.help_window()->current_source());
        return {url.toString(QUrl::RemoveFragment), url.fragment()};
    }
};

TEST_F(HelpGuiTest, EveryLinkResolvesAndEveryPageIsReachedFromTheContents) {
    const QStringList pages = help_pages();
    ASSERT_GE(pages.size(), 6);
    ASSERT_EQ(pages.front(), "qrc:/help/kvhelp.html");
    std::map<QString, QStringList> links;
    const QRegularExpression href("href=\"([^\"]*)\"");
    for (const QString &page : pages) {
        const QString html = page_text(page);
        ASSERT_FALSE(html.isEmpty()) << page.toStdString();
        for (auto m = href.globalMatch(html); m.hasNext();) {
            const QString link = m.next().captured(1);
            const QUrl url = QUrl(page).resolved(QUrl(link));
            const QString target = url.toString(QUrl::RemoveFragment);
            EXPECT_TRUE(pages.contains(target)) << page.toStdString() << ": " << link.toStdString();
            if (!url.fragment().isEmpty())
                EXPECT_TRUE(has_anchor(page_text(target), url.fragment()))
                    << page.toStdString() << ": " << link.toStdString();
            links[page] << target;
        }
    }
    QSet<QString> reached{pages.front()};
    QStringList todo{pages.front()};
    while (!todo.isEmpty())
        for (const QString &target : links[todo.takeFirst()])
            if (!reached.contains(target)) {
                reached.insert(target);
                todo << target;
            }
    for (const QString &page : pages) EXPECT_TRUE(reached.contains(page)) << page.toStdString();
}

// A flow that only names its dialog, so that every dialog's widget can be
// made and asked for help.
class ProbeFlow : public DialogFlow {
  public:
    explicit ProbeFlow(int id) : id_(id) {}
    int dialog_id() const override { return id_; }
    std::span<const int> controls() const override { return {}; }
    void start(DialogSurface &) override {}
    void notify(DialogSurface &d, int control, Notify what) override {
        if (control == kIdCancel && what == Notify::clicked) d.end(0);
    }

  private:
    int id_;
};

// Checks that F1 in the dialog (given to its first control, as the keys
// are) opens its topic, and that the topic names the dialog and its
// controls.
void expect_f1_opens_topic(QtPlatform &qt, QDialog *dialog, const QString &anchor) {
    const std::string name = anchor.toStdString();
    dialog->show();
    QApplication::processEvents();
    QWidget *first = dialog;
    for (QWidget *w : dialog->findChildren<QWidget *>())
        if (w->focusPolicy() != Qt::NoFocus && w->isVisible()) {
            first = w;
            break;
        }
    kvtest::key(first, Qt::Key_F1);
    ASSERT_NE(qt.help_window(), nullptr) << name;
    ASSERT_TRUE(qt.help_window()->isVisible()) << name;
    const QUrl url(qt.help_window()->current_source());
    EXPECT_EQ(url.fragment(), anchor) << name;
    const QString html = page_text(url.toString(QUrl::RemoveFragment));
    ASSERT_TRUE(has_anchor(html, anchor)) << name;
    const Topic topic = topic_at(html, anchor);
    EXPECT_FALSE(topic.text.isEmpty()) << name;
    if (!dialog->windowTitle().isEmpty())
        EXPECT_TRUE(topic.heading.contains(dialog->windowTitle(), Qt::CaseInsensitive))
            << name << ": " << topic.heading.toStdString();
    // Every label and button the dialog shows is named in its topic.
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) texts << label->text();
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) texts << b->text();
    for (QString t : texts) {
        t.remove('&');
        t = t.trimmed();
        while (t.endsWith(':')) t.chop(1);
        if (t.isEmpty() || t.contains('<')) continue;
        EXPECT_TRUE(topic.text.contains(t.simplified(), Qt::CaseInsensitive))
            << name << " does not name \"" << t.toStdString() << "\"";
    }
    qt.help_quit(kHelpFile);
    dialog->hide();
}

TEST_F(HelpGuiTest, F1InEveryDialogOpensItsOwnTopic) {
    const std::vector<int> numbers = dialog_widget_numbers();
    ASSERT_GE(numbers.size(), 20u);
    for (int number : numbers) {
        ProbeFlow flow(number);
        std::unique_ptr<FlowDialog> dialog = make_dialog_widget(flow, nullptr);
        ASSERT_NE(dialog, nullptr) << number;
        expect_f1_opens_topic(qt, dialog.get(), dialog_help_topic(number));
    }
    IniFile ini(path("KV.INI"));
    SignOn sign_on(ini);
    SignOnDialog sign_on_dialog(sign_on);
    expect_f1_opens_topic(qt, &sign_on_dialog, dialog_help_topic(kSignOnDialog));
}

// Over a running dialog the help window is modal too, so that it can be
// read; without one it is an ordinary window beside the program.
TEST_F(HelpGuiTest, HelpOverAModalDialogIsModalItself) {
    ProbeFlow flow(127);
    std::unique_ptr<FlowDialog> dialog = make_dialog_widget(flow, nullptr);
    ASSERT_NE(dialog, nullptr);
    dialog->show();
    QApplication::processEvents();
    kvtest::key(dialog.get(), Qt::Key_F1);
    ASSERT_NE(qt.help_window(), nullptr);
    EXPECT_EQ(qt.help_window()->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), qt.help_window());
    qt.help_window()->close();
    dialog->hide();
    QApplication::processEvents();
    qt.help_index(kHelpFile);
    EXPECT_EQ(qt.help_window()->windowModality(), Qt::NonModal);
    EXPECT_EQ(shown().first, "qrc:/help/kvhelp.html");
    // A key word is looked for on every page.
    qt.help_key(kHelpFile, "keys");
    EXPECT_EQ(shown(), std::make_pair(QString("qrc:/help/keyboard.html"), QString("keys")));
}

// Every key the table windows' menus give a command is in the keyboard
// page's table of those windows, with the command's name.
TEST_F(HelpGuiTest, TheKeyboardPageNamesEveryKeyOfTheTableWindows) {
    const Topic data = topic_at(page_text("qrc:/help/keyboard.html"), "data");
    ASSERT_FALSE(data.text.isEmpty());
    int keys = 0;
    for (int menu : {3, 4, 5})
        for (const WindowMenuEntry &entry : window_menu(menu))
            for (const MenuItem &item : entry.items)
                for (const std::string &key : window_command_keys(item.command)) {
                    ++keys;
                    QString name = QString::fromStdString(window_command_name(item.command));
                    while (name.endsWith('.')) name.chop(1);
                    const QString row = QString::fromStdString(key) + " " + name;
                    EXPECT_TRUE(data.text.contains(QString::fromStdString(key) + " ") ||
                                data.text.contains(QString::fromStdString(key) + ","))
                        << "the keyboard page does not list " << key;
                    EXPECT_TRUE(data.text.contains(name))
                        << "the keyboard page does not name " << row.toStdString();
                }
    EXPECT_GE(keys, 9);
}

// ---- the expression page --------------------------------------------------------------

// The functions of the engine's operator table: the entries with a name of
// letters only (the dotted words and operators have signs in theirs).
std::set<std::string> engine_functions() {
    std::ifstream in(std::string(KV_APP_SOURCE_DIR) + "/../engine/src/expr_operators.cpp");
    std::stringstream text;
    text << in.rdbuf();
    const QRegularExpression entry("\\{\\s*\\d+,\\s*\\d+,\\s*\"([A-Z]+)\",\\s*e4");
    std::set<std::string> names;
    for (auto m = entry.globalMatch(QString::fromStdString(text.str())); m.hasNext();)
        names.insert(m.next().captured(1).toStdString());
    return names;
}

// The result as the page writes it: 'text', a number, .T. or .F., or a
// date as the program shows it.
std::string written_result(const char *value) {
    switch (e4type()) {
        case 'C':
            return "'" + std::string(value, static_cast<size_t>(e4length())) + "'";
        case 'L':
            return *reinterpret_cast<const int16_t *>(value) ? ".T." : ".F.";
        case 'N': {
            double number = 0;
            std::memcpy(&number, value, sizeof number);
            std::ostringstream out;
            out << number;
            return out.str();
        }
        case 'D':
            return shown_date(std::string(value, 8));
        default:
            return std::string("type ") + e4type();
    }
}

TEST_F(HelpGuiTest, TheExpressionPageDescribesEveryFunctionWithTrueExamples) {
    const QString html = page_text("qrc:/help/expressions.html");
    ASSERT_FALSE(html.isEmpty());
    // A table for the examples that read a record: CUSTNO, a memo-less
    // character field, a date and a number.
    using kvtest::field;
    kvtest::make_table(path("SAMPLE.DBF"),
                       {field("NAME", 'C', 20), field("SINCE", 'D', 8), field("CREDIT", 'N', 10, 2)},
                       {{"Smith John", "19950321", "2500.00"}, {"Jones Ann", "19961224", "0.00"}});
    ASSERT_GE(d4use(path("SAMPLE.DBF").c_str()), 0);
    ASSERT_EQ(d4go(1), 0);
    // One table row per operator and function: what, example, result.
    const QRegularExpression row(
        "<tr class=\"(fn|op)\"><td>(.*?)</td><td>.*?</td><td><code>(.*?)</code></td>"
        "<td><code>(.*?)</code></td></tr>");
    std::set<std::string> described;
    int examples = 0;
    for (auto m = row.globalMatch(html); m.hasNext();) {
        const auto match = m.next();
        const std::string what = plain(match.captured(2)).toStdString();
        const std::string example = entities(match.captured(3)).toStdString();
        const std::string result = entities(match.captured(4)).toStdString();
        if (match.captured(1) == "fn") described.insert(what.substr(0, what.find('(')));
        ++examples;
        const char *value = e4eval(example.c_str());
        ASSERT_NE(value, nullptr) << what << ": " << example;
        if (result.rfind("(", 0) == 0) continue;  // today's date or time: said in words
        EXPECT_EQ(written_result(value), result) << what << ": " << example;
    }
    EXPECT_GE(examples, 40);
    EXPECT_TRUE(errors.numbers.empty());
    const std::set<std::string> functions = engine_functions();
    ASSERT_GE(functions.size(), 25u);
    for (const std::string &name : functions)
        EXPECT_TRUE(described.count(name)) << name << " is not described";
    d4close_all();
}

// ---- the views page ---------------------------------------------------------------------

// The text of every element of the class on the page, in order.
QStringList marked(const QString &html, const QString &cls) {
    QStringList out;
    const QRegularExpression re(QString("<(\\w+) class=\"%1\">(.*?)</\\1>").arg(cls));
    for (auto m = re.globalMatch(html); m.hasNext();) out << plain(m.next().captured(2));
    return out;
}

TEST_F(HelpGuiTest, TheViewExampleSelectsFromTheDemoWhatThePageSays) {
    const std::string data = path("data");
    setup::Options o;
    o.dir = data;
    o.ini = path("KV.INI");
    o.demo = true;
    std::string error;
    ASSERT_TRUE(setup::set_up(o, "demo", error)) << error;
    d4close_all();

    const QString html = page_text("qrc:/help/views.html");
    const QStringList bof = marked(html, "example-bof"), eof = marked(html, "example-eof");
    const QStringList view = marked(html, "example-view"), count = marked(html, "example-count");
    ASSERT_EQ(bof.size(), 1);
    ASSERT_EQ(eof.size(), 1);
    ASSERT_EQ(view.size(), 1);
    ASSERT_EQ(count.size(), 1);

    // The page's conditions are those of the demo's view of that name.
    dict::Dictionary d;
    ASSERT_TRUE(d.open(data)) << d.error();
    std::string index, begin, end;
    for (const dict::ViewRow &v :
         d.file(dict::Table::tabdef).rows<dict::ViewRow>(dict::table_key("ORDERS")))
        if (v.description == view.front().toStdString()) {
            index = v.index;
            begin = v.begin_condition;
            end = v.end_condition;
        }
    d.close();
    ASSERT_FALSE(index.empty()) << "no demo view \"" << view.front().toStdString() << "\"";
    EXPECT_EQ(begin, bof.front().toStdString());
    EXPECT_EQ(end, eof.front().toStdString());

    // In the view's index order: the records skipped while the begin
    // condition holds, up to the first for which the end condition holds.
    ASSERT_GE(d4use((data + "/ORDERS.DBF").c_str()), 0);
    const int16_t order = i4open((data + "/" + index + ".NTX").c_str());
    ASSERT_GE(order, 0);
    i4select(order);
    auto holds = [](const std::string &condition) {
        const char *v = e4eval(condition.c_str());
        return v && e4type() == 'L' && *reinterpret_cast<const int16_t *>(v) != 0;
    };
    std::set<int32_t> shown;
    std::string first, last;
    for (int rc = d4top(); rc == 0; rc = d4skip(1)) {
        if (holds(begin)) continue;
        if (holds(end)) break;
        shown.insert(d4recno());
        if (first.empty()) first = f4str(f4ref("ORDDATE"));
        last = f4str(f4ref("ORDDATE"));
    }
    // What the page says: the orders of 1996, that many of them.
    std::set<int32_t> of_1996;
    i4select(-1);
    for (int rc = d4top(); rc == 0; rc = d4skip(1))
        if (std::string(f4str(f4ref("ORDDATE"))).substr(0, 4) == "1996") of_1996.insert(d4recno());
    EXPECT_EQ(shown, of_1996);
    EXPECT_EQ(QString::number(shown.size()), count.front());
    EXPECT_EQ(first.substr(0, 4), "1996");
    EXPECT_EQ(last.substr(0, 4), "1996");
    d4close_all();
}

}  // namespace
}  // namespace kv::app
