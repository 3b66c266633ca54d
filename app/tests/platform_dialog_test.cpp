// The scripted dialog knows only the controls its flow names: an id the
// dialog lacks, touched by the flow or by the test, fails loudly, naming the
// dialog and the id; the title and Escape need no control.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/scripted_dialog.h"

namespace {

using namespace kv::app;

class TwoControls : public DialogFlow {
  public:
    static constexpr int kEdit = 101, kMissing = 999;
    std::function<void(DialogSurface &)> on_start;
    int dialog_id() const override { return 42; }
    std::span<const int> controls() const override { return kControls; }
    void start(DialogSurface &d) override {
        d.set_text(kIdTitle, "Title");
        if (on_start) on_start(d);
    }
    void notify(DialogSurface &d, int control, Notify what) override {
        if (what == Notify::clicked && (control == kIdOk || control == kIdCancel)) d.end(control);
    }

  private:
    static constexpr int kControls[] = {kEdit, kIdOk};
};

void expect_refused(const std::function<void()> &touch) {
    try {
        touch();
        ADD_FAILURE() << "an unknown control was taken";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "dialog 42 has no control 999");
    }
}

TEST(ScriptedDialog, RefusesAControlItsFlowDoesNotName) {
    TwoControls flow;
    using Touch = std::function<void(DialogSurface &)>;
    const Touch flow_touches[] = {
        [](DialogSurface &d) { d.set_text(TwoControls::kMissing, "x"); },
        [](DialogSurface &d) { d.text(TwoControls::kMissing); },
        [](DialogSurface &d) { d.enable(TwoControls::kMissing, false); },
        [](DialogSurface &d) { d.list_add(TwoControls::kMissing, "line"); },
        [](DialogSurface &d) { d.focus(TwoControls::kMissing); },
    };
    for (const Touch &touch : flow_touches) {
        flow.on_start = touch;
        ScriptedDialog d(flow);
        expect_refused([&] { d.start(); });
    }

    flow.on_start = nullptr;
    ScriptedDialog d(flow);
    d.start();
    EXPECT_EQ(d.control(kIdTitle).text, "Title");
    d.type(TwoControls::kEdit, "typed");
    EXPECT_EQ(d.text(TwoControls::kEdit), "typed");
    expect_refused([&] { d.type(TwoControls::kMissing, "x"); });
    expect_refused([&] { d.click(TwoControls::kMissing); });
    expect_refused([&] { d.control(TwoControls::kMissing); });
    // Escape reaches the flow though the dialog has no Cancel button.
    d.press_escape();
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(d.result(), kIdCancel);
}

}  // namespace
