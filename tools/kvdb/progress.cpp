// The progress bar of long commands, on standard error and only on a
// terminal, and the index filter routine through which index builds move it.
#include <unistd.h>

#include <cstdio>

#include "kvdb.h"

namespace kvdb {

namespace {

constexpr int kBarWidth = 30;

// What the filter routine moves: the build scans records 1 to n once per
// index, so a record number lower than the last one starts the next index.
struct Attached {
    Progress *progress = nullptr;
    std::vector<std::string> labels;
    size_t label = 0;
    int64_t records = 0;
    int64_t last = 0;
} g_attached;

}  // namespace

bool Progress::enabled() {
    return ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::string label, int64_t total)
    : label_(std::move(label)), total_(total), active_(enabled()) {
    draw(true);
}

Progress::~Progress() {
    finish();
}

void Progress::relabel(std::string label, int64_t total) {
    if (active_) {
        if (total_ > 0) done_ = total_;
        draw(true);
    }
    label_ = std::move(label);
    total_ = total;
    done_ = 0;
    last_permille_ = -1;
    if (active_) {
        std::fputc('\n', stderr);
        draw(true);
    }
}

void Progress::update(int64_t done) {
    done_ = done;
    draw(false);
}

void Progress::finish() {
    if (!active_) return;
    if (total_ > 0) done_ = total_;
    draw(true);
    std::fputc('\n', stderr);
    active_ = false;
}

void Progress::draw(bool force) {
    if (!active_) return;
    int permille = total_ > 0 ? static_cast<int>(done_ * 1000 / total_) : 0;
    if (permille > 1000) permille = 1000;
    if (!force && permille == last_permille_) return;
    last_permille_ = permille;
    const int filled = permille * kBarWidth / 1000;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), permille / 10);
    std::fflush(stderr);
}

int16_t progress_filter(void) {
    Attached &a = g_attached;
    if (a.progress == nullptr) return 0;
    int64_t record = d4recno();
    if (record < a.last && a.label + 1 < a.labels.size()) ++a.label;
    if (a.label < a.labels.size() && a.progress->label() != a.labels[a.label])
        a.progress->relabel(a.labels[a.label], a.records);
    a.last = record;
    a.progress->update(record);
    return 0;
}

void progress_attach(Progress *progress, const std::vector<std::string> &labels, int64_t records) {
    g_attached = Attached{};
    g_attached.progress = progress;
    g_attached.labels = labels;
    g_attached.records = records;
}

}  // namespace kvdb
