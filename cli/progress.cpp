// progress.cpp - "label [=========>          ]  45%  0:12 left".
#include "progress.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define NLM_ISATTY _isatty
#define NLM_STDERR_FD 2
#else
#include <unistd.h>
#define NLM_ISATTY isatty
#define NLM_STDERR_FD STDERR_FILENO
#endif

namespace nlm {

bool stderrIsTerminal() {
    return NLM_ISATTY(NLM_STDERR_FD) != 0;
}

// The clock starts here, so the time left is reckoned from construction, not from the first
// update.
ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(double fraction) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw and a fraction of 1 or more skip the 90 ms limit, so neither is lost to it.
    if (drawn_ && fraction < 1.0 && now - lastDraw_ < std::chrono::milliseconds(90))
        return;
    lastDraw_ = now;
    draw(std::clamp(fraction, 0.0, 1.0));
}

void ProgressBar::draw(double fraction) {
    constexpr int kWidth = 30;
    // At 0.45 this is 13: thirteen '=' and then '>'. At 1.0 it is 30, past the last cell, so the
    // full bar has no '>'.
    const int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '=' : (i == filled ? '>' : ' ');
    bar[kWidth] = '\0';
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char left[32] = "";
    // The rate settles after the first few bands; before that a guess would jump about.
    if (fraction >= 0.02 && fraction < 1.0 && elapsed >= 0.5) {
        // Assumes the rest runs at the average rate so far: 10 s at 0.25 leaves 10 x 0.75 / 0.25 =
        // 30 s, shown as 0:30.
        const long secs = static_cast<long>(elapsed * (1.0 - fraction) / fraction + 0.5);
        std::snprintf(left, sizeof left, "  %ld:%02ld left", secs / 60, secs % 60);
    }
    // The escape erases what a longer previous line left behind, such as the time left once the
    // fraction reaches 1.
    std::fprintf(stderr, "\r%s [%s] %3d%%%s\033[K", label_.c_str(), bar,
                 static_cast<int>(fraction * 100.0), left);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!enabled_ || !drawn_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    // Makes a second call, such as the destructor's, do nothing, and lets a later update draw at
    // once.
    drawn_ = false;
}

} // namespace nlm
