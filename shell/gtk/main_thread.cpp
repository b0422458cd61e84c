#include "shell/gtk/main_thread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <glib.h>

namespace morva::shell::gtk {
namespace {

std::atomic<std::thread::id> g_main_thread{};
std::atomic<bool> g_stopped{false};

// The few waiting callers share one mutex and condition; the wait also
// wakes when the loop has stopped.
std::mutex g_wait_mutex;
std::condition_variable g_wait_done;

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  (*job)();
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void adopt_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> job) {
  auto* owned = new std::function<void()>(std::move(job));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, owned, drop_job);
}

void stop_main_thread_calls() {
  {
    std::lock_guard lock(g_wait_mutex);
    g_stopped.store(true);
  }
  g_wait_done.notify_all();
}

Expected<void, std::string> call_on_main(const MainCall& call) {
  if (on_main_thread()) return call();
  struct Pending {
    bool done = false;
    Expected<void, std::string> result;
  };
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(g_wait_mutex);
    if (g_stopped.load()) return std::unexpected(std::string("window system stopped"));
  }
  // The job holds the call by reference: this thread waits until it has run
  // or the loop has stopped, and a stopped loop never runs it.
  post_to_main([pending, &call] {
    // Stopping happens on this thread too, so a job that starts before it
    // finishes before it; one that starts after it must not touch `call`.
    if (g_stopped.load()) return;
    auto result = call();
    {
      std::lock_guard lock(g_wait_mutex);
      pending->result = std::move(result);
      pending->done = true;
    }
    g_wait_done.notify_all();
  });
  std::unique_lock lock(g_wait_mutex);
  g_wait_done.wait(lock, [&] { return pending->done || g_stopped.load(); });
  if (!pending->done) return std::unexpected(std::string("window system stopped"));
  return std::move(pending->result);
}

}  // namespace morva::shell::gtk
