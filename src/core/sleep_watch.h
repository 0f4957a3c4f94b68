#pragma once

#include "core/main_loop.h"

#include <functional>
#include <memory>

namespace strido {

// Something that follows the machine's sleep and wake for as long as it lives. The serial layer closes
// its ports around sleep through one of these without knowing which system service tells it.
class SleepWatch {
public:
    using Handler = std::function<void()>;
    virtual ~SleepWatch() = default;
};

// Starts following sleep and wake, the handlers running on the loop; nothing when the system cannot tell.
using SleepWatchStarter =
    std::function<std::unique_ptr<SleepWatch>(MainLoop& loop, SleepWatch::Handler willSleep, SleepWatch::Handler didWake)>;

}  // namespace strido
