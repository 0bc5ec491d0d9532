#pragma once
// Managed state: one object per type, registered once, looked up by type from any thread.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "shell/panic.hpp"

namespace shell {

// The type's name as written in the source ("quillmar_lib::engine::Engine"), for messages.
template <class T>
std::string type_name() {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
}

class StateRegistry {
 public:
  // A second registration of a type is a programming error: fatal.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *object;
    bool fresh;
    {
      std::lock_guard lock(mutex_);
      fresh = objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
    }
    if (!fresh) fatal("state for type " + type_name<T>() + " is already managed");
    return ref;
  }

  // Null until the type is registered. Objects live as long as the registry.
  template <class T>
  T* try_state() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Fatal when the type has not been registered.
  template <class T>
  T& state() const {
    if (auto* object = try_state<T>()) return *object;
    fatal("state not managed for type " + type_name<T>());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace shell
