#pragma once
// A latest-value channel on Asio: one slot that holds the current value. A
// send replaces the value and advances its version; the one receiver can
// copy the value at any time and can wait until the version differs from
// the one it last took. Senders can be copied (each copy keeps the channel
// open) and can read the value and ask whether the receiver still exists;
// a send fails, and loses its value, once the receiver is gone. When the
// last sender goes, a waiting receiver is woken with Closed unless a value
// it has not taken is still there.
//
//   auto [tx, rx] = make_latest_channel<int>(0);
//   tx.send(1);
//   if (co_await rx.changed() == LatestWait::Changed) use(rx.take());
//
// The wait completes on the waiting task's executor and honours its
// cancellation slot, so it can race a timer (awaitable operators). A task
// that races it so runs on a strand or on a single-threaded context.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morva_engine {

enum class LatestWait {
  Changed,    // a value the receiver has not taken
  Closed,     // every sender is gone and nothing new is left
  Cancelled,  // the wait's cancellation slot fired first
};

namespace detail {

template <class T>
class LatestSlot {
 public:
  // A waiting task and the executor it resumes on.
  struct Handler {
    template <class H>
    explicit Handler(H handler)
        : executor(boost::asio::get_associated_executor(handler)),
          slot(boost::asio::get_associated_cancellation_slot(handler)),
          resume(std::move(handler)) {}
    boost::asio::any_io_executor executor;
    boost::asio::cancellation_slot slot;
    boost::asio::any_completion_handler<void(LatestWait)> resume;
  };

  explicit LatestSlot(T initial) : value_(std::move(initial)) {}

  T current() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  T take() {
    std::lock_guard lock(mutex_);
    taken_ = version_;
    return value_;
  }
  bool has_receiver() const {
    std::lock_guard lock(mutex_);
    return receiver_;
  }
  bool has_senders() const {
    std::lock_guard lock(mutex_);
    return senders_ > 0;
  }

  bool send(T value) {
    std::optional<Handler> woken;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_) return false;
      value_ = std::move(value);
      ++version_;
      woken.swap(waiter_);
    }
    if (woken) complete(std::move(*woken), LatestWait::Changed);
    return true;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::optional<Handler> woken;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0) woken.swap(waiter_);
    }
    if (woken) complete(std::move(*woken), LatestWait::Closed);
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_ = false;
  }

  // Completes at once when there is something to report, else keeps the
  // handler until a send, the last sender's end or a cancellation.
  void wait(Handler handler, const std::shared_ptr<LatestSlot>& self) {
    std::optional<LatestWait> now;
    {
      std::lock_guard lock(mutex_);
      if (version_ != taken_)
        now = LatestWait::Changed;
      else if (senders_ == 0)
        now = LatestWait::Closed;
      else {
        if (handler.slot.is_connected()) {
          std::weak_ptr<LatestSlot> weak = self;
          handler.slot.assign([weak](boost::asio::cancellation_type) {
            if (const auto state = weak.lock()) state->cancel();
          });
        }
        waiter_.emplace(std::move(handler));
        return;
      }
    }
    complete(std::move(handler), *now);
  }

 private:
  void cancel() {
    std::optional<Handler> woken;
    {
      std::lock_guard lock(mutex_);
      woken.swap(waiter_);
    }
    if (woken) complete(std::move(*woken), LatestWait::Cancelled);
  }

  // Never inside the handler's own call chain: the handler runs later on
  // its executor, where its slot is let go first.
  static void complete(Handler handler, LatestWait result) {
    const boost::asio::any_io_executor executor = handler.executor;
    boost::asio::post(executor, [handler = std::move(handler), result]() mutable {
      if (handler.slot.is_connected()) handler.slot.clear();
      std::move(handler.resume)(result);
    });
  }

  mutable std::mutex mutex_;
  T value_;
  uint64_t version_ = 0;
  uint64_t taken_ = 0;
  size_t senders_ = 1;
  bool receiver_ = true;
  std::optional<Handler> waiter_;
};

}  // namespace detail

template <class T>
class LatestSender {
 public:
  explicit LatestSender(std::shared_ptr<detail::LatestSlot<T>> slot) : slot_(std::move(slot)) {}
  LatestSender(const LatestSender& other) : slot_(other.slot_) {
    if (slot_) slot_->add_sender();
  }
  LatestSender(LatestSender&& other) noexcept = default;
  LatestSender& operator=(LatestSender other) noexcept {
    std::swap(slot_, other.slot_);
    return *this;
  }
  ~LatestSender() {
    if (slot_) slot_->drop_sender();
  }

  // False, the value lost, when the receiver is gone.
  bool send(T value) const { return slot_->send(std::move(value)); }
  bool has_receiver() const { return slot_->has_receiver(); }
  T current() const { return slot_->current(); }

 private:
  std::shared_ptr<detail::LatestSlot<T>> slot_;
};

template <class T>
class LatestReceiver {
 public:
  explicit LatestReceiver(std::shared_ptr<detail::LatestSlot<T>> slot) : slot_(std::move(slot)) {}
  LatestReceiver(const LatestReceiver&) = delete;
  LatestReceiver& operator=(const LatestReceiver&) = delete;
  LatestReceiver(LatestReceiver&& other) noexcept = default;
  LatestReceiver& operator=(LatestReceiver&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~LatestReceiver() { release(); }

  // A copy of the value; what was taken stays as it was.
  T current() const { return slot_->current(); }
  // A copy of the value, which counts as taken.
  T take() { return slot_->take(); }
  bool has_senders() const { return slot_->has_senders(); }

  // Waits for a value newer than the one last taken (the initial value
  // counts as taken). One wait at a time.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto changed(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(LatestWait)>(
        [](auto handler, std::shared_ptr<detail::LatestSlot<T>> slot) {
          slot->wait(typename detail::LatestSlot<T>::Handler(std::move(handler)), slot);
        },
        token, slot_);
  }

 private:
  void release() {
    if (slot_) slot_->drop_receiver();
    slot_.reset();
  }

  std::shared_ptr<detail::LatestSlot<T>> slot_;
};

template <class T>
std::pair<LatestSender<T>, LatestReceiver<T>> make_latest_channel(T initial) {
  auto slot = std::make_shared<detail::LatestSlot<T>>(std::move(initial));
  return {LatestSender<T>(slot), LatestReceiver<T>(slot)};
}

}  // namespace morva_engine
