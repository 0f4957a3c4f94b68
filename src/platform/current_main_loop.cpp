/*
 * Turns a std::logic_error from finding or posting to the current loop into false.
 */
#include "platform/current_main_loop.h"

#include <stdexcept>

namespace strido {

bool postToCurrentMainLoop(MainLoop::Task task) {
    try {
        MainLoop::current().post(std::move(task));
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

}  // namespace strido
