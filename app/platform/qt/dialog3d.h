// Dialogs with the three-dimensional look: the engine's drawing routines
// paint on Qt through the host installed here, and every dialog of the
// program derives from Dialog3D and names its controls by their ids.
#pragma once

#include <QDialog>
#include <QString>
#include <map>
#include <vector>

namespace kv::app {

// Installs the engine's drawing host on Qt (once; the program and the GUI
// tests call it after creating the application).
void install_drawing_host();

// A group box as the look expects one: a control of class "button" with the
// group-box style, which the look replaces by a drawn frame with the caption
// set into its top line.  It is not the parent of the controls it frames.
class GroupBoxControl : public QWidget {
    Q_OBJECT
  public:
    GroupBoxControl(const QString &text, QWidget *parent);
    QString text() const { return text_; }

  private:
    QString text_;
};

class Dialog3D : public QDialog {
    Q_OBJECT
  public:
    explicit Dialog3D(QWidget *parent = nullptr);

    // Names a control by its dialog id; the control becomes a child.
    void add_control(int id, QWidget *control);
    QWidget *control(int id) const;
    const std::map<int, QWidget *> &controls() const { return controls_; }
    // What is drawn after every paint: the frame of the client area (raised
    // and recessed), borders and shadows.
    void add_border(int id, int type, int width = 1);
    void add_shadow(int id);

    // The key word of the help pages that F1 opens in this dialog (empty:
    // F1 opens nothing).
    void set_help_topic(const QString &topic) { help_topic_ = topic; }
    const QString &help_topic() const { return help_topic_; }

    // The class name the look sees for a control: "edit", "button",
    // "static", "listbox", "combobox" or "widget".
    static const char *class_name_of(const QWidget *control);

  protected:
    void paintEvent(QPaintEvent *event) override;
    // F1 opens the dialog's help page.
    void keyPressEvent(QKeyEvent *event) override;

  private:
    struct Border {
        int id, type, width;
    };
    std::map<int, QWidget *> controls_;
    std::vector<Border> borders_;
    std::vector<int> shadows_;
    int frame_ = 1;
    QString help_topic_;
};

}  // namespace kv::app
