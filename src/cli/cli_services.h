#pragma once

#include "core/event_loop.h"

#include <memory>

namespace strido {

class StridoRunSettingMgr;
class TarnicManager;
class TarnicWebManager;

// The services of one command-line run, created on first use in the order the application uses:
// settings store (which also picks the language), then the device manager, then the web manager.
class CliServices {
public:
    CliServices();
    ~CliServices();

    EventLoop& loop() { return loop_; }
    StridoRunSettingMgr& settings();
    TarnicManager& device();
    TarnicWebManager& web();

private:
    EventLoop loop_;
    std::unique_ptr<StridoRunSettingMgr> settings_;
    std::unique_ptr<TarnicManager> device_;
    std::unique_ptr<TarnicWebManager> web_;
};

}  // namespace strido
