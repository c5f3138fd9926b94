// progress.h - a one-line progress bar with the time left, on standard error.
#pragma once

#include <chrono>
#include <string>

namespace nlm {

// Draws only when enabled (the caller checks that standard error is a terminal and the
// user did not ask for quiet), and at most about ten times a second.
class ProgressBar {
  public:
    ProgressBar(std::string label, bool enabled);
    ~ProgressBar();
    void update(double fraction);
    void finish(); // clears the line

  private:
    void draw(double fraction);

    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// Whether standard error is an interactive terminal.
bool stderrIsTerminal();

} // namespace nlm
