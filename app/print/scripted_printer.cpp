// The scripted print platform: a printer that keeps its pages in memory.
#include "print/scripted_printer.h"

#include "print/print_job.h"

namespace kv::app {

namespace {

// The device keeps no state of its own: all it receives goes into the platform, where a test can
// read it after the device is gone. The platform must therefore outlive it.
class ScriptedDevice : public PrinterDevice {
  public:
    explicit ScriptedDevice(ScriptedPrintPlatform &p) : p_(p) {}
    int lines_per_page() const override { return p_.lines; }
    int chars_per_line() const override { return p_.columns; }
    // The attempt is logged and the name kept even when the start is set to fail.
    bool start_document(const std::string &name) override {
        p_.events.push_back("start " + name);
        p_.document = name;
        return !p_.fail_start;
    }
    // Writing a line twice keeps the later text only.
    void text_out(int line, const std::string &text) override { p_.current[line] = text; }
    bool end_page() override {
        // Pages count from 1 here: with fail_eject_at at 2, the eject fails while one page is
        // stored. The failed page's lines stay in `current`, and 0 never matches.
        if (p_.fail_eject_at == static_cast<int>(p_.pages.size()) + 1) return false;
        p_.pages.push_back(p_.current);
        p_.current.clear();
        return true;
    }
    bool end_document() override {
        p_.events.push_back("end");
        return true;
    }
    void abort_document() override { p_.events.push_back("abort"); }

  private:
    ScriptedPrintPlatform &p_;
};

}  // namespace

// Logged before the failure test, so a refused open also shows in the events.
std::unique_ptr<PrinterDevice> ScriptedPrintPlatform::open_printer(const PrinterEntry &printer,
                                                                   WindowId) {
    events.push_back("open " + printer.device);
    if (fail_open) return nullptr;
    return std::make_unique<ScriptedDevice>(*this);
}

bool ScriptedPrintPlatform::page_setup(const PrinterEntry &printer, WindowId) {
    events.push_back("setup " + printer.device);
    return !setup_fails;
}

void ScriptedPrintPlatform::enable_window(WindowId window, bool enabled) {
    events.push_back((enabled ? "enable " : "disable ") + std::to_string(window));
}

void ScriptedPrintPlatform::show_cancel_dialog(WindowId owner) {
    events.push_back("cancel dialog " + std::to_string(owner));
}

void ScriptedPrintPlatform::destroy_cancel_dialog() {
    events.push_back("cancel dialog gone");
}

void ScriptedPrintPlatform::process_events() {
    ++event_calls;
    // Equality makes the cancel come once, at that very call. The count runs on across jobs unless
    // the test resets it.
    if (cancel_after_events > 0 && event_calls == cancel_after_events) cancel_print();
}

// `page` counts from 0, unlike fail_eject_at. An unknown page or line gives an empty text, and the
// lookup adds no entry.
std::string ScriptedPrintPlatform::line(size_t page, int number) const {
    if (page >= pages.size()) return {};
    auto it = pages[page].find(number);
    return it == pages[page].end() ? std::string() : it->second;
}

}  // namespace kv::app
