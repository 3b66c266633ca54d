// Data windows on Qt.  DataView is the client area with its two scroll
// bars: it paints what the logic lists and turns keys, characters, clicks
// and scroll bar actions into the logic's messages.  DataWindowFrame is the
// top-level window of a table, structure or join window around a DataView,
// with its menu; the directory's DataView sits in the main window instead.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "platform/text_codec.h"
#include "windows/data_window.h"
#include "windows/data_window_surface.h"
#include "windows/window_opening.h"

class QAction;
class QScrollBar;

namespace kv::app {

class DataWindowFrame;

class DataView : public QWidget, public DataWindowSurface {
    Q_OBJECT
  public:
    // A view for the window `id` (the frame, or the main window).
    DataView(WindowId id, WindowId owner, QWidget *parent, DataWindowFrame *frame);
    ~DataView() override;

    DataWindow &logic() { return *window_; }
    // What assistive technology reads: the visible rows as a table, read
    // again after the window painted; texts decoded from the table's code page.
    const DataWindow::VisibleTable &visible_table();
    QString decoded(const std::string &bytes) { return QString::fromStdString(codec().decode(bytes)); }
    // The selected row's place among the visible rows, -1 when none.
    int selected_visible_row();
    QScrollBar *vertical_bar() const { return vbar_; }
    // The directory in the main window: Enter and double clicks become the
    // main window's command 201, and the bars' strip counts as client area.
    void set_main_command(std::function<void(int)> command);

    // DataWindowSurface
    int client_width() override;
    int client_height() override;
    void set_scroll_range(ScrollBar bar, int maximum) override;
    void set_scroll_pos(ScrollBar bar, int position) override;
    void invalidate() override;
    void update() override;
    void invert_band(int y, int height) override;
    void scroll_vertically(int top, int dy) override;
    void scroll_horizontally(int dx) override;
    void set_title(const std::string &title) override;
    void enable_menu_item(int command, bool enabled) override;
    void check_menu_item(int command, bool checked) override;
    void destroy() override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void scroll_action(ScrollBar bar, int action);
    void handle_key(QKeyEvent *event);
    // Tells assistive technology when the selection moved to another record.
    void announce_selection();
    void layout_bars();
    const TextCodec &codec();

    std::unique_ptr<DataWindow> window_;
    DataWindowFrame *frame_;
    QScrollBar *vbar_, *hbar_;
    std::function<void(int)> main_command_;
    std::unique_ptr<TextCodec> codec_;
    bool dictionary_ = false;  // the window shows a dictionary table
    int codec_generation_ = -1;  // app().codepage_generation it was made at
    DataWindow::VisibleTable table_;
    bool table_stale_ = true;
    int32_t announced_record_ = 0;
    int announced_column_ = 0;
    // The column whose heading border is dragged (-1: none) and where its
    // box starts.
    int drag_column_ = -1;
    int drag_left_ = 0;
};

class DataWindowFrame : public QMainWindow {
    Q_OBJECT
  public:
    DataWindowFrame(const DataWindowClass &window_class, const std::string &caption,
                    QWidget *owner);

    DataView *view() const { return view_; }
    // The KV.INI key under which the window keeps its place when it goes
    // (a table's own data window; empty for the others).
    void set_place_key(std::string key) { place_key_ = std::move(key); }
    const std::string &place_key() const { return place_key_; }
    // Writes the window's place under its key into KV.INI, once: when the
    // window closes, or when the program ends with it open.
    void keep_place();
    QAction *command_action(int command) const;
    const DataWindowClass &window_class() const { return class_; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void build_menu();

    DataWindowClass class_;
    DataView *view_;
    std::map<int, QAction *> actions_;
    std::string place_key_;
    bool place_kept_ = false;
};

// The opener of data windows on Qt (the start-up installs it).
DataWindowOpener &qt_data_window_opener();

// The directory's data window inside the main window.
DataView *make_directory_view(QWidget *main_window, QWidget *parent,
                              std::function<void(int)> main_command);

}  // namespace kv::app
