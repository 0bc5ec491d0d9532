#pragma once
// Puts the whole test program on a loopback of its own before main runs: a fake that must take a fixed port
// (a gateway answers on 5351) then never finds it held by another run on the same machine. Where no network
// namespace can be made (not root), the program stays on the machine's loopback.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quillmar_test {

// Before main, while the program has one thread: the threads it starts later share the namespace.
inline const bool kPrivateLoopback = [] {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  // A new namespace's loopback starts down.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &request) == 0);
  if (s >= 0) ::close(s);
  return up;
}();

}  // namespace quillmar_test
