#pragma once

namespace strido {

// How a window's job ended, for a front end that tells more than the window shows (the command line's
// exit status): the device or web manager's report that ended it, with its status or error code. A
// device failure with TarnicStatusOK had a good answer with a wrong result: a fetch of the wrong size,
// or firmware for another kind of watch. A job still under way, or one handed over to another window,
// is Running.
struct JobResult {
    enum Kind { Running, Succeeded, DeviceFailed, WebFailed };
    Kind kind = Running;
    int action = -1;
    int code = 0;
};

}  // namespace strido
