#pragma once

#include <cstdio>
#include <string>

namespace strido {

// Progress of a long transfer on the terminal: a redrawn bar when the output is a terminal, plain
// lines at every tenth otherwise (logs, pipes, CI).
class ProgressDisplay {
public:
    explicit ProgressDisplay(std::FILE* out);

    void update(const std::string& label, double current, double maximum);
    // Ends the bar's line, if one is drawn.
    void finish();

private:
    std::FILE* out_;
    bool terminal_;
    int lastShown_ = -1;
    std::string lastLabel_;
    bool barDrawn_ = false;
};

}  // namespace strido
