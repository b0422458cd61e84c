#pragma once
// The window system's thread. GTK and WebKit may be touched only from the
// thread that runs the main loop; other threads hand their work to it.
#include <functional>
#include <string>

#include "base/expected.hpp"

namespace morva::shell::gtk {

// Records the calling thread as the window system's thread. Called once,
// before the main loop starts.
void adopt_main_thread();
bool on_main_thread();

// Queues `job` to run on the main thread; safe from any thread. From the main
// thread too the job runs later, after the current callback.
void post_to_main(std::function<void()> job);

// After the main loop has ended, calls from other threads fail at once
// instead of waiting for a loop that will not run them.
void stop_main_thread_calls();

using MainCall = std::function<Expected<void, std::string>()>;

// Runs `call` on the main thread and waits for its result: at once when
// already there. Fails with "window system stopped" once the loop has ended.
Expected<void, std::string> call_on_main(const MainCall& call);

// The same for calls that return a value.
template <class T>
Expected<T, std::string> call_on_main_for(const std::function<Expected<T, std::string>()>& call) {
  Expected<T, std::string> result = std::unexpected(std::string("window system stopped"));
  auto outcome = call_on_main([&]() -> Expected<void, std::string> {
    result = call();
    return {};
  });
  if (!outcome) return std::unexpected(outcome.error());
  return result;
}

}  // namespace morva::shell::gtk
