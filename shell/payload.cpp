#include "shell/payload.hpp"

#include <algorithm>
#include <vector>

#include "platform/json.hpp"

namespace shell {
namespace {

// Builds the value straight from the parser's events: every page call goes through here, and the parser's
// callback form costs a function call and bookkeeping for each value. A member is looked up in its object
// when named, as the parser itself does, so a repeat is seen there.
class Builder {
 public:
  using Number = Json::number_integer_t;
  using Unsigned = Json::number_unsigned_t;
  using Float = Json::number_float_t;

  Json root;
  std::string error;

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Number v) { return place(v); }
  bool number_unsigned(Unsigned v) { return place(v); }
  bool number_float(Float v, const std::string&) { return place(v); }
  bool string(std::string& v) { return place(std::move(v)); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    open_.push_back({place_open(Json::object()), {}});
    return true;
  }
  bool key(std::string& name) {
    auto& object = open_.back();
    auto [at, added] = object.value->get_ref<Json::object_t&>().emplace(name, nullptr);
    if (!added && std::ranges::find(object.repeated, name) == object.repeated.end())
      object.repeated.push_back(name);
    member_ = &at->second;
    return true;
  }
  bool end_object() {
    auto& object = open_.back();
    if (!object.repeated.empty()) (*object.value)[std::string(kRepeatedMember)] = std::move(object.repeated);
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back({place_open(Json::array()), {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  struct Open {
    Json* value;
    std::vector<std::string> repeated;  // member names seen twice, in the order first repeated
  };

  bool place(Json v) {
    place_open(std::move(v));
    return true;
  }
  // Where the next value goes: the root, the member just named, or the end of the open array.
  Json* place_open(Json v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    if (open_.back().value->is_array()) {
      auto& items = open_.back().value->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  std::vector<Open> open_;
  Json* member_ = nullptr;
};

}  // namespace

std::expected<Json, std::string> parse_payload(std::string_view text) {
  if (platform::json_nests_deeper(text))
    return std::unexpected("the JSON nests deeper than " + std::to_string(platform::kJsonDepthMax) +
                           " levels");
  Builder builder;
  if (!Json::sax_parse(text, &builder)) return std::unexpected(std::move(builder.error));
  return std::move(builder.root);
}

}  // namespace shell
