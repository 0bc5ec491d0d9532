#pragma once
// The command frame: binds a page call to a typed body. A command is a name, how it runs and a start function
// made at compile time from its body and its parameter list.
//
// The parameters are read in the order they are listed: payload members (Text<"path">, U64<"limit">, ...),
// managed state by type, the application handle, the window whose page called. The first that fails answers
// the call with its reason and the body never runs. The body answers std::expected<T, std::string>: the value
// as JSON (raw bytes when T is Bytes), or the error text.
//
// Two kinds. at_once: read and run on the main thread, answered before the start returns. as_task: the
// calling window is found on the main thread, the rest read on a worker, the body run on the blocking pool;
// Finish says how its outcome becomes the answer. A panic in a task answers "the command panicked: {}".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include "shell/app.hpp"
#include "shell/call.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace shell::command {

// What the parameters are read from.
struct CallContext {
  App* app;
  Call call;
  std::shared_ptr<Window> window;  // found on the main thread, for commands that take it
};

// A payload member's name as a template argument.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// "invalid argument {key} of {command}: {reason}"
std::string arg_error(const CallContext& c, std::string_view key, std::string_view reason);

// "found 5", "found null", "found a string", "found an object": what a converter was given instead.
std::string found(const Json& v);

// The payload member named key, or null when there is none; an error when the call carried bytes.
std::expected<const Json*, std::string> member(const CallContext& c, std::string_view key);

// Converters from one JSON value: the value, or the reason it is refused. A program adds its own records by
// specialising Convert.
template <class T>
struct Convert;

template <>
struct Convert<std::string> {
  static std::expected<std::string, std::string> from(const Json& v);
};

template <>
struct Convert<bool> {
  static std::expected<bool, std::string> from(const Json& v);
};

template <class U>
requires std::is_unsigned_v<U> &&(!std::is_same_v<U, bool>)struct Convert<U> {
  static std::expected<U, std::string> from(const Json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<U>::max()) return v.get<U>();
    return std::unexpected("expected an unsigned " + std::to_string(8 * sizeof(U)) + "-bit integer, " +
                           found(v));
  }
};

template <class E>
struct Convert<std::vector<E>> {
  static std::expected<std::vector<E>, std::string> from(const Json& v) {
    if (!v.is_array()) return std::unexpected("expected an array, " + found(v));
    std::vector<E> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto e = Convert<E>::from(v[i]);
      if (!e) return std::unexpected("element " + std::to_string(i) + ": " + e.error());
      out.push_back(std::move(*e));
    }
    return out;
  }
};

template <>
struct Convert<asio::ip::address> {
  static std::expected<asio::ip::address, std::string> from(const Json& v);
};

template <>
struct Convert<asio::ip::address_v4> {
  static std::expected<asio::ip::address_v4, std::string> from(const Json& v);
};

// A payload argument of type T under key K.
template <class T, Key K>
struct Arg {
  using type = T;
  static constexpr bool needs_window = false;
  static std::expected<T, std::string> read(const CallContext& c) {
    auto m = member(c, K.view());
    if (!m) return std::unexpected(m.error());
    if (!*m) return std::unexpected(arg_error(c, K.view(), "the key is missing"));
    auto v = Convert<T>::from(**m);
    if (!v) return std::unexpected(arg_error(c, K.view(), v.error()));
    return v;
  }
};

template <Key K>
using Text = Arg<std::string, K>;
template <Key K>
using Bool = Arg<bool, K>;
template <Key K>
using U8 = Arg<std::uint8_t, K>;
template <Key K>
using U16 = Arg<std::uint16_t, K>;
template <Key K>
using U64 = Arg<std::uint64_t, K>;
template <Key K>
using Texts = Arg<std::vector<std::string>, K>;
template <Key K>
using ByteList = Arg<std::vector<std::uint8_t>, K>;
template <Key K>
using Ip = Arg<asio::ip::address, K>;
template <Key K>
using Ipv4 = Arg<asio::ip::address_v4, K>;

// Null or a missing key give no value.
template <Key K>
struct OptText {
  using type = std::optional<std::string>;
  static constexpr bool needs_window = false;
  static std::expected<type, std::string> read(const CallContext& c) {
    auto m = member(c, K.view());
    if (!m) return std::unexpected(m.error());
    if (!*m || (*m)->is_null()) return std::nullopt;
    auto v = Convert<std::string>::from(**m);
    if (!v) return std::unexpected(arg_error(c, K.view(), v.error()));
    return type(std::move(*v));
  }
};

// A managed state object, by type.
template <class T>
struct State {
  using type = std::reference_wrapper<T>;
  static constexpr bool needs_window = false;
  static std::expected<type, std::string> read(const CallContext& c) {
    if (auto* s = c.app->try_state<T>()) return std::ref(*s);
    return std::unexpected("the state " + type_name<T>() + " that " + c.call.name +
                           " takes has not been registered");
  }
};

// The application handle.
struct AppHandle {
  using type = std::reference_wrapper<App>;
  static constexpr bool needs_window = false;
  static std::expected<type, std::string> read(const CallContext& c) { return std::ref(*c.app); }
};

// The window whose page made the call; the body takes it as Window&.
struct CallingWindow {
  struct type {
    std::shared_ptr<Window> window;
    operator Window&() const { return *window; }
  };
  static constexpr bool needs_window = true;
  static std::expected<type, std::string> read(const CallContext& c);
};

// Reads the parameters in order; the first that fails stops the reading.
template <class... P>
std::expected<std::tuple<typename P::type...>, std::string> read_params(const CallContext& c) {
  std::tuple<std::optional<typename P::type>...> got;
  std::string error;
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto v = P::read(c);
      if (!v) {
        error = std::move(v.error());
        return false;
      }
      std::get<I>(got).emplace(std::move(*v));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<P...>{});
  if (!ok) return std::unexpected(std::move(error));
  return std::apply([](auto&... v) { return std::tuple<typename P::type...>(std::move(*v)...); }, got);
}

// The body of a command that is not built yet: its parameters are still read, then it answers
// "{name}: not built yet".
struct Pending {};
inline constexpr Pending pending;

template <auto Body>
inline constexpr bool is_pending = std::is_same_v<std::remove_cvref_t<decltype(Body)>, Pending>;

std::string not_built(const CallContext& c);

// How a task turns its job's outcome into the answer.
enum class Finish {
  json,        // the value as JSON, or the error text
  bytes,       // the value as raw bytes, or the error text
  first_path,  // of a list of paths only the first, the empty text when there is none
  trouble,     // an error text becomes the value "trouble: {}"
  null,        // null, whatever the outcome
  no_job,      // the body runs on the worker itself, right after the parameters are read
};

// Takes the outcome by reference: a by-value copy inside a coroutine frame trips g++ 12's uninitialised-use
// check.
template <class R>
void answer(Reply& reply, R&& result) {
  if (!result) return reply.send(Answer::fail(std::move(result.error())));
  if constexpr (std::is_same_v<typename std::remove_cvref_t<R>::value_type, Bytes>)
    reply.send(Answer::raw(std::move(*result)));
  else
    reply.send(Answer::ok(std::move(*result)));
}

template <class... P>
constexpr bool needs_window() {
  return (P::needs_window || ... || false);
}

template <auto Body, class... P>
void start_at_once(App& app, Call& call) {
  CallContext c{&app, std::move(call), nullptr};
  if constexpr (needs_window<P...>()) c.window = app.window(c.call.window);
  auto args = read_params<P...>(c);
  if (!args) return c.call.reply.send(Answer::fail(std::move(args.error())));
  if constexpr (is_pending<Body>) {
    c.call.reply.send(Answer::fail(not_built(c)));
  } else {
    answer(c.call.reply, std::apply(Body, std::move(*args)));
  }
}

template <auto Body, Finish F, class... P>
asio::awaitable<void> task_body(CallContext c) {
  try {
    auto args = read_params<P...>(c);
    if (!args) {
      c.call.reply.send(Answer::fail(std::move(args.error())));
      co_return;
    }
    if constexpr (is_pending<Body>) {
      c.call.reply.send(Answer::fail(not_built(c)));
    } else if constexpr (F == Finish::no_job) {
      answer(c.call.reply, std::apply(Body, std::move(*args)));
    } else {
      using R = std::invoke_result_t<decltype(Body), typename P::type...>;
      using V = typename R::value_type;
      // A named job: g++ 12 relocates a closure made inside a co_await expression byte by byte, which breaks
      // the short strings it holds.
      std::move_only_function<R()> job = [moved = std::move(*args)]() mutable -> R {
        return std::apply(Body, std::move(moved));
      };
      auto outcome = co_await run_blocking<V>(std::move(job));
      if constexpr (F == Finish::json || F == Finish::bytes) {
        answer(c.call.reply, std::move(outcome));
      } else if constexpr (F == Finish::first_path) {
        if (outcome && outcome->is_array()) outcome = outcome->empty() ? Json("") : Json((*outcome)[0]);
        answer(c.call.reply, std::move(outcome));
      } else if constexpr (F == Finish::trouble) {
        c.call.reply.send(Answer::ok(outcome ? std::move(*outcome) : Json("trouble: " + outcome.error())));
      } else if constexpr (F == Finish::null) {
        c.call.reply.send(Answer::ok(nullptr));
      }
    }
  } catch (...) {
    c.call.reply.send(Answer::fail(panicked_text(report_current_exception())));
  }
}

template <auto Body, Finish F, class... P>
void start_as_task(App& app, Call& call) {
  CallContext c{&app, std::move(call), nullptr};
  if constexpr (needs_window<P...>()) c.window = app.window(c.call.window);
  app.runtime().spawn(task_body<Body, F, P...>(std::move(c)));
}

enum class Kind { at_once, as_task };

struct Command {
  std::string_view name;
  Kind kind;
  void (*start)(App&, Call&);  // main thread; answers the call now or from its task
};

// A command answered at once on the main thread.
template <auto Body, class... P>
constexpr Command at_once(std::string_view name) {
  return {name, Kind::at_once, &start_at_once<Body, P...>};
}

// A command run as a task: parameters read on a worker, the body on the blocking pool, answered as JSON.
template <auto Body, class... P>
constexpr Command as_task(std::string_view name) {
  return {name, Kind::as_task, &start_as_task<Body, Finish::json, P...>};
}

// A task whose outcome is finished another way.
template <Finish F, auto Body, class... P>
constexpr Command as_task(std::string_view name) {
  return {name, Kind::as_task, &start_as_task<Body, F, P...>};
}

}  // namespace shell::command
