// The platform in use and the file services that every platform shares.
#include "platform/platform.h"

#include "platform/dialog_surface.h"
#include "file_name.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kv::app {

namespace {

// Until a platform is installed every box answers with its first button and
// everything else does nothing: no caller ever finds no platform.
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

Platform *&current() {
    static SilentPlatform silent;
    static Platform *installed = &silent;
    return installed;
}

}  // namespace

Platform &platform() {
    return *current();
}

void set_platform(Platform *p) {
    static SilentPlatform fallback;
    current() = p ? p : &fallback;
}

int Platform::run_dialog(WindowId, DialogFlow &) {
    return -1;
}

bool Platform::progress(WindowId, const std::string &, int64_t, int64_t) {
    return true;
}

int run_dialog(WindowId owner, DialogFlow &flow) {
    return platform().run_dialog(owner, flow);
}

std::string on_disk_spelling(const std::string &path) {
    if (path.empty() || path[0] != '/') return path;
    return kv::text::name_on_disk(path);
}

bool Platform::file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Platform::delete_file(const std::string &path) {
    return ::unlink(path.c_str()) == 0;
}

bool Platform::rename_file(const std::string &from, const std::string &to) {
    // Never replaces an existing file, as the classic rename did not.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL) return false;
    // A file system without the no-replace rename: a new link cannot
    // replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

}  // namespace kv::app
