#pragma once
// The two wrapper families and the row builders of the command table.
//
// A wrapper takes the context values its body needs, reads the arguments in
// the table's order, calls (or awaits) the body and turns its outcome into
// the call's one answer. The first refusal answers the call and the body is
// never called.
//
//   sync_command(name, body, args...)      runs inside invoke_handler
//   async_command(name, body, args...)     body returns asio::awaitable<R>
//   blocking_command(name, body, args...)  body is a plain function run on
//                                          the blocking pool, or a coroutine
//                                          that hands its blocking part to
//                                          spawn_blocking itself
//
// The body's leading parameters are its context values, each taken by
// reference: `AppHandle&` is the call's application handle, any other type
// is the shared state of that type in the registry. The remaining parameters
// take the arguments, in order. A body returns a value, nothing, or
// Expected<T or void, E> with E one of AppError (answered through
// to_frontend_error), CommandError, or std::string (a plain-string refusal).
// A value is answered as JSON by its field list when it is a record (a
// variant of records as its alternative), else through json::Json's own
// conversions; std::optional gives null when empty.
//
// A body that throws is answered with internal_error; a blocking part that
// throws, with internal_error "join: ...".
//
//   sync_command("end_operation", end_operation, string_arg("token"))
//   blocking_command("win_status", win_status)
//
// In coroutine bodies: g++ 12 destroys a brace-built temporary (a lambda
// with captures among them) twice when it appears inside a co_await
// expression. Give such a value a name before the co_await.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "src/core/args.hpp"
#include "src/core/command_call.hpp"
#include "src/core/dispatcher.hpp"
#include "src/core/errors.hpp"
#include "src/core/runtime.hpp"

namespace morva {

// The texts of a context value that is not there.
std::string state_not_registered_text(std::string_view command);
std::string app_handle_missing_text(std::string_view command);

namespace detail {

template <class T>
struct is_expected : std::bool_constant<ExpectedLike<T>> {};

template <class T>
struct is_optional_value : std::false_type {};
template <class T>
struct is_optional_value<std::optional<T>> : std::true_type {};

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class Ex>
struct is_awaitable<asio::awaitable<T, Ex>> : std::true_type {};

template <class T>
struct awaited;
template <class T, class Ex>
struct awaited<asio::awaitable<T, Ex>> {
  using type = T;
};

// --- the body's signature ---------------------------------------------------

template <class F>
struct signature;
template <class R, class... P>
struct signature<std::function<R(P...)>> {
  using result = R;
  using params = std::tuple<P...>;
};
template <class Body>
using signature_of = signature<decltype(std::function{std::declval<Body>()})>;

template <class Tuple, class Seq>
struct leading_impl;
template <class Tuple, size_t... I>
struct leading_impl<Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};
// The first N element types of a tuple.
template <class Tuple, size_t N>
using leading_t = typename leading_impl<Tuple, std::make_index_sequence<N>>::type;

template <class Body, size_t ArgCount>
using context_params_t =
    leading_t<typename signature_of<Body>::params, std::tuple_size_v<typename signature_of<Body>::params> - ArgCount>;

// --- context values -----------------------------------------------------------

template <class P>
constexpr ContextNeed need_of() {
  static_assert(std::is_lvalue_reference_v<P>, "a body takes its context values by reference");
  return std::is_same_v<std::remove_cvref_t<P>, AppHandle> ? ContextNeed::App : ContextNeed::State;
}

template <class... P>
std::vector<ContextNeed> needs_of(std::tuple<P...>*) {
  return {need_of<P>()...};
}

template <class P>
std::remove_reference_t<P>* find_context(const CommandContext& context, const CommandCall& call) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, AppHandle>)
    return call.app;
  else
    return context.states.template find<T>();
}

template <class P>
std::string missing_context_text(std::string_view command) {
  if constexpr (std::is_same_v<std::remove_cvref_t<P>, AppHandle>)
    return app_handle_missing_text(command);
  else
    return state_not_registered_text(command);
}

// The context values in the body's order, or the text of the first missing one.
template <class... P>
Expected<std::tuple<P...>, std::string> take_context(const CommandContext& context, const CommandCall& call,
                                                     std::tuple<P...>*) {
  [[maybe_unused]] std::optional<std::string> refusal;
  [[maybe_unused]] auto take = [&]<class Q>(std::type_identity<Q>) -> std::remove_reference_t<Q>* {
    if (refusal) return nullptr;
    auto* value = find_context<Q>(context, call);
    if (!value) refusal = missing_context_text<Q>(call.command);
    return value;
  };
  std::tuple<std::remove_reference_t<P>*...> found{take(std::type_identity<P>{})...};
  if (refusal) return std::unexpected(std::move(*refusal));
  return std::apply([](auto*... values) { return std::tuple<P...>(*values...); }, found);
}

// The arguments in table order, or the refusal text of the first bad one.
template <class... A>
Expected<std::tuple<typename A::value_type...>, std::string> extract_args(std::string_view command,
                                                                          const CommandPayload& payload,
                                                                          const A&... args) {
  [[maybe_unused]] std::optional<std::string> refusal;
  [[maybe_unused]] auto read = [&](const auto& arg) -> std::optional<typename std::decay_t<decltype(arg)>::value_type> {
    if (refusal) return std::nullopt;
    auto value = arg.extract(command, payload);
    if (!value) {
      refusal = std::move(value.error());
      return std::nullopt;
    }
    return std::move(*value);
  };
  // A braced list is evaluated left to right: the table's order.
  std::tuple<std::optional<typename A::value_type>...> values{read(args)...};
  if (refusal) return std::unexpected(std::move(*refusal));
  return std::apply([](auto&&... v) { return std::tuple<typename A::value_type...>(std::move(*v)...); },
                    std::move(values));
}

// Context values, then arguments: the body's whole parameter list.
template <class Ctx, class... A>
auto prepare(const CommandContext& context, const CommandCall& call, const A&... args)
    -> Expected<decltype(std::tuple_cat(std::declval<Ctx>(), std::declval<std::tuple<typename A::value_type...>>())),
                std::string> {
  auto values = take_context(context, call, static_cast<Ctx*>(nullptr));
  if (!values) return std::unexpected(std::move(values.error()));
  auto arguments = extract_args(call.command, call.payload, args...);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  return std::tuple_cat(std::move(*values), std::move(*arguments));
}

// --- answers ----------------------------------------------------------------

template <class T>
json::Json answer_json(const T& value) {
  if constexpr (std::is_same_v<T, json::Json>)
    return value;
  else if constexpr (is_optional_value<T>::value)
    return value ? answer_json(*value) : json::Json(nullptr);
  else if constexpr (json::Record<T> || json::detail::is_variant<T>::value)
    return json::write_value(value);
  else
    return json::Json(value);
}

inline void answer_failure(CommandResolver& resolver, const CommandError& error) { resolver.reject(error.to_json()); }
inline void answer_failure(CommandResolver& resolver, const AppError& error) {
  answer_failure(resolver, to_frontend_error(error));
}
inline void answer_failure(CommandResolver& resolver, const std::string& text) { resolver.reject(json::Json(text)); }

template <class T>
void answer_success(CommandResolver& resolver, const T& value) {
  std::string text;
  try {
    text = json::compact(answer_json(value));
  } catch (const std::exception& e) {
    resolver.reject(json::Json(std::string(e.what())));
    return;
  }
  resolver.resolve(std::move(text));
}

inline void answer_nothing(CommandResolver& resolver) { resolver.resolve("null"); }

template <class Outcome>
void answer_outcome(CommandResolver& resolver, Outcome&& outcome) {
  using O = std::remove_cvref_t<Outcome>;
  if constexpr (is_expected<O>::value) {
    if (!outcome) {
      answer_failure(resolver, outcome.error());
    } else if constexpr (std::is_void_v<typename O::value_type>) {
      answer_nothing(resolver);
    } else {
      answer_success(resolver, *outcome);
    }
  } else if constexpr (std::is_same_v<O, Unit>) {
    answer_nothing(resolver);
  } else {
    answer_success(resolver, outcome);
  }
}

// A body that threw: internal_error, and the reason in the log.
void answer_abort(CommandResolver& resolver, std::string_view command, std::exception_ptr failure);

// Calls the body with its prepared parameters; a void body gives Unit.
template <class Body, class Params>
auto call_body(const Body& body, Params&& params) {
  using R = decltype(std::apply(body, std::forward<Params>(params)));
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::forward<Params>(params));
    return Unit{};
  } else {
    return std::apply(body, std::forward<Params>(params));
  }
}

// --- the wrappers -------------------------------------------------------------

template <class Ctx, class Body, class... A>
void run_sync(const Body& body, const CommandContext& context, CommandCall call, const A&... args) {
  CommandResolver& resolver = call.resolver;
  try {
    auto params = prepare<Ctx>(context, call, args...);
    if (!params) return answer_failure(resolver, params.error());
    answer_outcome(resolver, call_body(body, std::move(*params)));
  } catch (...) {
    answer_abort(resolver, call.command, std::current_exception());
  }
}

// The task of an asynchronous command. Everything it uses is its own copy.
template <class Ctx, bool OnPool, class Body, class... A>
asio::awaitable<void> run_task(Body body, CommandContext context, CommandCall call, A... args) {
  CommandResolver& resolver = call.resolver;
  std::exception_ptr failure;
  try {
    auto params = prepare<Ctx>(context, call, args...);
    if (!params) {
      answer_failure(resolver, params.error());
      co_return;
    }
    if constexpr (OnPool) {
      auto joined = co_await spawn_blocking([&body, &params] { return call_body(body, std::move(*params)); });
      if (!joined)
        answer_failure(resolver, joined.error());
      else
        answer_outcome(resolver, std::move(*joined));
    } else {
      using R = typename awaited<decltype(std::apply(body, std::move(*params)))>::type;
      if constexpr (std::is_void_v<R>) {
        co_await std::apply(body, std::move(*params));
        answer_nothing(resolver);
      } else {
        answer_outcome(resolver, co_await std::apply(body, std::move(*params)));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) answer_abort(resolver, call.command, failure);
}

template <class Ctx, bool OnPool, class Body, class... A>
void start_task(const Body& body, const CommandContext& context, CommandCall call, const A&... args) {
  // The resolver stays reachable should the task not even start.
  CommandResolver resolver = call.resolver;
  const std::string command = call.command;
  try {
    asio::co_spawn(context.runtime.executor(), run_task<Ctx, OnPool>(body, context, std::move(call), args...),
                   asio::detached);
  } catch (...) {
    answer_abort(resolver, command, std::current_exception());
  }
}

template <class Body, class... A>
CommandRow make_row(std::string_view name, CommandMode mode, const A&... args) {
  using Ctx = context_params_t<Body, sizeof...(A)>;
  return CommandRow{name, mode, needs_of(static_cast<Ctx*>(nullptr)), {args.spec...}, {}};
}

}  // namespace detail

template <class Body, class... A>
CommandRow sync_command(std::string_view name, Body body, A... args) {
  using Ctx = detail::context_params_t<Body, sizeof...(A)>;
  CommandRow row = detail::make_row<Body>(name, CommandMode::Sync, args...);
  row.wrapper = [body, args...](const CommandContext& context, CommandCall&& call) {
    detail::run_sync<Ctx>(body, context, std::move(call), args...);
  };
  return row;
}

template <class Body, class... A>
CommandRow async_command(std::string_view name, Body body, A... args) {
  using Ctx = detail::context_params_t<Body, sizeof...(A)>;
  static_assert(detail::is_awaitable<typename detail::signature_of<Body>::result>::value,
                "an asynchronous body returns asio::awaitable<R>");
  CommandRow row = detail::make_row<Body>(name, CommandMode::Async, args...);
  row.wrapper = [body, args...](const CommandContext& context, CommandCall&& call) {
    detail::start_task<Ctx, false>(body, context, std::move(call), args...);
  };
  return row;
}

template <class Body, class... A>
CommandRow blocking_command(std::string_view name, Body body, A... args) {
  using Ctx = detail::context_params_t<Body, sizeof...(A)>;
  constexpr bool on_pool = !detail::is_awaitable<typename detail::signature_of<Body>::result>::value;
  CommandRow row = detail::make_row<Body>(name, CommandMode::AsyncBlocking, args...);
  row.wrapper = [body, args...](const CommandContext& context, CommandCall&& call) {
    detail::start_task<Ctx, on_pool>(body, context, std::move(call), args...);
  };
  return row;
}

}  // namespace morva
