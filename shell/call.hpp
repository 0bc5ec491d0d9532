#pragma once
// One call from a page to a native command, and the means to answer it exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// What a page sends: a JSON value, or raw bytes.
using Payload = std::variant<Json, Bytes>;

// What a call is answered with: a JSON value, raw bytes, or an error value (a JSON string for the program's
// texts).
struct Answer {
  enum class Kind { json, bytes, error };
  Kind kind;
  Json value;
  Bytes bytes;

  static Answer ok(Json v) { return {Kind::json, std::move(v), {}}; }
  static Answer raw(Bytes b) { return {Kind::bytes, nullptr, std::move(b)}; }
  static Answer fail(std::string text) { return {Kind::error, Json(std::move(text)), {}}; }
};

// Answers a call once, from any thread. A reply dropped unanswered answers an error, so no call ever hangs.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void send(Answer answer) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(answer));
  }
  bool answered() const { return !sink_; }

 private:
  void drop() { send(Answer::fail("the call was dropped without an answer")); }
  Sink sink_;
};

// A call as the shell hands it to the program's command handler.
struct Call {
  std::string name;
  Payload payload;
  std::string window;  // label of the window whose web view made the call
  Reply reply;
};

}  // namespace shell
