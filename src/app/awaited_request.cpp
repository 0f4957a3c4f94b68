/*
 * Decides whether a watch report belongs to the window's awaited request, and logs the ones that
 * do not.
 */
#include "app/awaited_request.h"

#include "core/log.h"

namespace strido {

bool AwaitedRequest::answeredBy(TarnicRequest request, int action) const {
    // When nothing is awaited, every report is refused.
    if (awaits(request)) return true;
    Log::format("The watch's report for action %d belongs to request %llu, which this window does not wait for; "
                "ignored",
                action, static_cast<unsigned long long>(request));
    return false;
}

}  // namespace strido
