// The platform in use until one is installed: every box answers with its
// first button (and its text goes to standard error), everything else does
// nothing, so that no caller ever finds no platform.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace kv::app {

class SilentPlatform final : public Platform {
  public:
    MessageResult message_box(WindowId, const std::string &text, const std::string &caption,
                              MessageIcon, MessageButtons buttons) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return buttons == MessageButtons::yes_no || buttons == MessageButtons::yes_no_cancel
                   ? MessageResult::yes
               : buttons == MessageButtons::retry_cancel ? MessageResult::retry
                                                         : MessageResult::ok;
    }
    void beep() override {}
    void set_cursor(CursorKind) override {}
    WindowId focus_window() override { return 0; }
    void start_timer(int, int, std::function<void()>) override {}
    void stop_timer(int) override {}
    void set_clipboard_text(const std::string &text) override { clipboard_ = text; }
    std::string clipboard_text() override { return clipboard_; }
    void help_index(const std::string &) override {}
    void help_context(const std::string &, int) override {}
    void help_key(const std::string &, const std::string &) override {}
    void help_quit(const std::string &) override {}

  private:
    std::string clipboard_;
};

}  // namespace kv::app
