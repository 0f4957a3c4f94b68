#include "http/transfer_driver.h"

#include "http/http_request.h"

#include <climits>

namespace strido {

TransferDriver::TransferDriver() : multi_(curl().multi_init()) {}

void TransferDriver::perform() {
    int running = 0;
    curl().multi_perform(multi_.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        HTTPRequest* owner = nullptr;
        curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        const auto result = message->data.result;
        if (owner != nullptr) owner->transferDone(result);
    }
}

// libcurl shortens the wait to its own next timer (a time-out, a speed check, a retry of a name
// look-up), so the longest wait is only the bound for when nothing runs at all.
void TransferDriver::wait() { curl().multi_poll(multi_.get(), nullptr, 0, INT_MAX, nullptr); }

void TransferDriver::wake() { curl().multi_wakeup(multi_.get()); }

}  // namespace strido
