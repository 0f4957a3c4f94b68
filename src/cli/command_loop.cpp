/*
 * Gives the program's EventLoop to CommandLoop, with the loop's own runUntil as the runner.
 */
#include "cli/command_loop.h"

#include "core/event_loop.h"

namespace strido {

// The lambda holds the loop by reference, so the EventLoop must outlive this CommandLoop.
CommandLoop::CommandLoop(EventLoop& loop)
    : CommandLoop(loop, [&loop](const std::function<bool()>& done, double seconds) {
          return loop.runUntil(done, seconds);
      }) {}

}  // namespace strido
