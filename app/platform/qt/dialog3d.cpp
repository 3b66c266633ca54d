// The drawing host on Qt.  Drawing contexts exist only while a dialog
// paints: get_dc hands out the painter of that paint, and a routine called
// outside a paint draws nothing.
#include "platform/qt/dialog3d.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <cstring>

#include "kvengine.h"
#include "platform/platform.h"

namespace kv::app {

namespace {

// The painter of the dialog being painted, with its background colour.
struct Painting {
    // Null while no paint runs; get_dc and update compare it with the window asked about to tell
    // whether that window is being painted.
    QWidget *window = nullptr;
    // Points at the local painter of paintEvent, so a handle made from it is good only until that
    // paint returns.
    QPainter *painter = nullptr;
    G4COLOR back = G4RGB(255, 255, 255);
};
// None of the host callbacks captures anything, so this is how they learn which paint is running.
// paintEvent sets and restores it; set_back_color changes only the colour.
Painting current_painting;

// Red lies in the low byte: 0x0000FF gives QColor(255, 0, 0).
QColor color_of(G4COLOR c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
// A window handle is the widget's address carried as a number. The cast back checks nothing, so
// the handle must belong to a live widget.
QWidget *w(G4HANDLE h) {
    return reinterpret_cast<QWidget *>(h);
}
// A zero handle gives null, which the drawing callbacks test first; that is how drawing outside a
// paint comes to nothing.
QPainter *painter_of(G4HANDLE dc) {
    return dc ? reinterpret_cast<QPainter *>(dc) : nullptr;
}

// The size counts the closing zero, and a size of 0 or less leaves the buffer untouched. For "aé"
// (bytes 61 C3 A9) and size 3, n starts at 2; byte 2 is a continuation byte, so n drops to 1 and
// the buffer gets "a".
void copy_text(const QString &text, char *buffer, int16_t size) {
    if (size <= 0) return;
    const QByteArray utf8 = text.toUtf8();
    // Cut within the buffer, never inside a character.
    int n = std::min<int>(utf8.size(), size - 1);
    while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, utf8.constData(), static_cast<size_t>(n));
    buffer[n] = '\0';
}

// Without a widget to take the font from, the painter keeps the font it has, which may be the one
// the last draw_text set.
QFont font_for(G4HANDLE font_of, QPainter *p) {
    return font_of ? w(font_of)->font() : p->font();
}

G4HOST qt_host() {
    G4HOST h{};
    h.system_color = [](void *, int16_t which) -> G4COLOR {
        // The classic face and shadow colours, whatever the desktop's style.
        return which == G4_COLOR_BTNSHADOW ? G4RGB(128, 128, 128) : G4RGB(192, 192, 192);
    };
    // Gives 0 both for a window that is not a Dialog3D and for an id that was never added.
    h.dialog_item = [](void *, G4HANDLE dialog, int16_t id) -> G4HANDLE {
        auto *d = qobject_cast<Dialog3D *>(w(dialog));
        return d ? reinterpret_cast<G4HANDLE>(d->control(id)) : 0;
    };
    h.client_rect = [](void *, G4HANDLE window, G4RECT *r) {
        const QRect c = w(window)->rect();
        *r = {0, 0, static_cast<int16_t>(c.width()), static_cast<int16_t>(c.height())};
    };
    // The corners are in the dialog's coordinates, with right and bottom one past the last pixel:
    // a control at (10, 20) of 80 by 25 gives 10, 20, 90, 45. mapTo needs the dialog to be an
    // ancestor of the control.
    h.item_rect = [](void *, G4HANDLE dialog, G4HANDLE control, G4RECT *r) {
        const QPoint at = w(control)->mapTo(w(dialog), QPoint(0, 0));
        const QSize size = w(control)->size();
        *r = {static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()),
              static_cast<int16_t>(at.x() + size.width()),
              static_cast<int16_t>(at.y() + size.height())};
    };
    h.client_origin = [](void *, G4HANDLE window, int16_t *x, int16_t *y) {
        const QPoint p = w(window)->mapToGlobal(QPoint(0, 0));
        *x = static_cast<int16_t>(p.x());
        *y = static_cast<int16_t>(p.y());
    };
    h.class_name = [](void *, G4HANDLE control, char *buffer, int16_t size) {
        copy_text(Dialog3D::class_name_of(w(control)), buffer, size);
    };
    // Group boxes and push buttons share the class name "button"; this style is what tells them
    // apart.
    h.style = [](void *, G4HANDLE control) -> int32_t {
        return qobject_cast<GroupBoxControl *>(w(control)) ? G4_GROUPBOX_STYLE : 0;
    };
    h.window_text = [](void *, G4HANDLE control, char *buffer, int16_t size) {
        QWidget *c = w(control);
        QString text;
        if (auto *g = qobject_cast<GroupBoxControl *>(c))
            text = g->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(c))
            text = b->text();
        else if (auto *l = qobject_cast<QLabel *>(c))
            text = l->text();
        else if (auto *e = qobject_cast<QLineEdit *>(c))
            text = e->text();
        else
            text = c->windowTitle();
        copy_text(text, buffer, size);
    };
    // isVisible is also false while the dialog itself is not shown, so a control is hidden only
    // once it is on screen, and later paints find nothing left to do.
    h.hide = [](void *, G4HANDLE control) {
        if (w(control)->isVisible()) w(control)->hide();
    };
    // update() queues another paint; queued from within each paint it would keep the window
    // repainting without end.
    h.update = [](void *, G4HANDLE window) {
        // Asked during the window's own paint, the repaint is under way.
        if (current_painting.window != w(window)) w(window)->update();
    };
    // A window gets a painter only during its own paint; asking for another window meanwhile gives
    // 0.
    h.get_dc = [](void *, G4HANDLE window) -> G4HANDLE {
        return current_painting.window == w(window)
                   ? reinterpret_cast<G4HANDLE>(current_painting.painter)
                   : 0;
    };
    // Nothing is freed here, because the painter belongs to paintEvent.
    h.release_dc = [](void *, G4HANDLE, G4HANDLE dc) -> int16_t { return dc ? 1 : 0; };
    // Returns the colour it replaces, so the caller can put it back. The colour belongs to the
    // running paint, not to the dc passed in.
    h.set_back_color = [](void *, G4HANDLE, G4COLOR c) {
        return std::exchange(current_painting.back, c);
    };
    h.set_brush_origin = [](void *, G4HANDLE dc, int16_t x, int16_t y) {
        if (QPainter *p = painter_of(dc)) p->setBrushOrigin(x, y);
    };
    // For a line from (0, 5) to (10, 5) dx is 1 and dy 0, so Qt draws to (9, 5): ten pixels, 0 to
    // 9. Drawn the other way dx is -1 and the line stops at 1.
    h.line = [](void *, G4HANDLE dc, int16_t x1, int16_t y1, int16_t x2, int16_t y2, G4COLOR c) {
        QPainter *p = painter_of(dc);
        // A line of no length has nothing left once its end point is dropped.
        if (!p || (x1 == x2 && y1 == y2)) return;
        // A pen line leaves out its end point.
        const int dx = (x2 > x1) - (x2 < x1), dy = (y2 > y1) - (y2 < y1);
        // Width 0 is Qt's cosmetic pen, one pixel wide under any scaling.
        p->setPen(QPen(color_of(c), 0));
        if (x1 == x2 || y1 == y2)
            p->drawLine(x1, y1, x2 - dx, y2 - dy);
        else
            p->drawLine(x1, y1, x2, y2);
    };
    // Right and bottom lie outside the rectangle: with left 0 and right 10 the upright strips fill
    // columns 0 and 9. Filled strips keep to that, where drawRect would reach one pixel further.
    h.frame_rect = [](void *, G4HANDLE dc, const G4RECT *r, G4COLOR c) {
        QPainter *p = painter_of(dc);
        if (!p || r->right <= r->left || r->bottom <= r->top) return;
        const QColor color = color_of(c);
        const int wdt = r->right - r->left, hgt = r->bottom - r->top;
        p->fillRect(r->left, r->top, wdt, 1, color);
        p->fillRect(r->left, r->bottom - 1, wdt, 1, color);
        p->fillRect(r->left, r->top, 1, hgt, color);
        p->fillRect(r->right - 1, r->top, 1, hgt, color);
    };
    h.fill_rect = [](void *, G4HANDLE dc, const G4RECT *r, G4COLOR c) {
        if (QPainter *p = painter_of(dc))
            p->fillRect(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top),
                        color_of(c));
    };
    // Paints the background over the whole rectangle before the text. The font stays set on the
    // painter, so a later average_char_width measures it.
    h.draw_text = [](void *, G4HANDLE dc, G4HANDLE font_of, const G4RECT *r, const char *text) {
        QPainter *p = painter_of(dc);
        if (!p) return;
        const QRect rect(r->left, r->top, r->right - r->left, r->bottom - r->top);
        p->fillRect(rect, color_of(current_painting.back));
        p->setFont(font_for(font_of, p));
        p->setPen(Qt::black);
        p->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QString::fromUtf8(text));
    };
    // Measuring also works outside a paint, but then font_of must name a widget, since there is no
    // painter to lend a font.
    h.text_extent = [](void *, G4HANDLE dc, G4HANDLE font_of, const char *text, int16_t *cx,
                       int16_t *cy) {
        QPainter *p = painter_of(dc);
        const QFontMetrics m(p ? font_for(font_of, p) : w(font_of)->font());
        *cx = static_cast<int16_t>(m.horizontalAdvance(QString::fromUtf8(text)));
        *cy = static_cast<int16_t>(m.height());
    };
    h.average_char_width = [](void *, G4HANDLE dc) -> int16_t {
        QPainter *p = painter_of(dc);
        return static_cast<int16_t>(p ? QFontMetrics(p->font()).averageCharWidth() : 8);
    };
    return h;
}

}  // namespace

// The table is static, so the pointer handed over stays good for the rest of the program, and a
// second call hands over the same one.
void install_drawing_host() {
    static const G4HOST host = qt_host();
    g4host_set(&host);
}

GroupBoxControl::GroupBoxControl(const QString &text, QWidget *parent)
    : QWidget(parent), text_(text) {
    // The controls inside the frame are its siblings, not its children, so clicks must pass
    // through it to reach them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

Dialog3D::Dialog3D(QWidget *parent) : QDialog(parent) {
    // The control background the look asks for, on the dialog and its labels.
    const int16_t brush = CONTROL3DCOLOR(reinterpret_cast<G4HANDLE>(this), 0);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color_of(g4object_color(brush)));
    setPalette(pal);
    setAutoFillBackground(true);
}

// The dialog owns the control from here on and deletes it with itself. Adding an id again makes
// the id name the new control, while the earlier one stays a child.
void Dialog3D::add_control(int id, QWidget *c) {
    c->setParent(this);
    controls_[id] = c;
}

QWidget *Dialog3D::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void Dialog3D::add_border(int id, int type, int width) {
    borders_.push_back({id, type, width});
}

void Dialog3D::add_shadow(int id) {
    shadows_.push_back(id);
}

const char *Dialog3D::class_name_of(const QWidget *c) {
    if (qobject_cast<const QLineEdit *>(c) || qobject_cast<const QTextEdit *>(c) ||
        qobject_cast<const QPlainTextEdit *>(c))
        return "edit";
    if (qobject_cast<const GroupBoxControl *>(c) || qobject_cast<const QAbstractButton *>(c))
        return "button";
    if (qobject_cast<const QLabel *>(c)) return "static";
    if (qobject_cast<const QListWidget *>(c)) return "listbox";
    if (qobject_cast<const QComboBox *>(c)) return "combobox";
    return "widget";
}

void Dialog3D::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier &&
        !help_topic_.isEmpty()) {
        platform().help_key(kHelpFile, help_topic_.toStdString());
        event->accept();
        return;
    }
    // The base class handles the other keys, among them Escape, which ends in reject().
    QDialog::keyPressEvent(event);
}

void Dialog3D::paintEvent(QPaintEvent *event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    // Kept so that a paint begun inside another one hands the outer painter back. With no outer
    // paint this is the empty state, and restoring it drops the pointer before the painter is
    // destroyed.
    const Painting outer = current_painting;
    // Must come before the engine calls below, as get_dc finds the painter only here.
    current_painting = {this, &painter, G4RGB(255, 255, 255)};
    const auto self = reinterpret_cast<G4HANDLE>(this);
    CONTROL3DCOLOR(self, reinterpret_cast<G4HANDLE>(&painter));
    // A negative value means no frame. The frame goes first, so borders and shadows lie over it;
    // Qt paints the child controls after all of them.
    if (frame_ >= 0) DRAW3DFRAME(self, static_cast<int16_t>(frame_));
    for (const Border &b : borders_)
        DRAW3DBORDER(self, static_cast<int16_t>(b.id), static_cast<int16_t>(b.type),
                     static_cast<int16_t>(b.width));
    for (int id : shadows_) DRAW3DSHADOW(self, static_cast<int16_t>(id));
    current_painting = outer;
}

}  // namespace kv::app
