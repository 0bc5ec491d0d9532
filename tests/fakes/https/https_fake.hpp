#pragma once
// A small HTTPS server for the GET probe's tests and the lab's reflectors, with a certificate authority made
// by the openssl program at test time. Each request's path picks the answer through the test's handler.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace fakes {

// A certificate authority and a server certificate for 127.0.0.1, localhost and the given host names, in a
// fresh temporary folder.
struct TestAuthority {
  std::string folder;
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  static TestAuthority make(const std::vector<std::string>& names = {});  // throws when openssl fails
  static TestAuthority in(const std::string& folder);                     // one made earlier
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool chunked = false;
  // Sends the body one byte at a time with this pause between bytes.
  std::chrono::milliseconds trickle{0};
};

class HttpsFake {
 public:
  using Handler = std::function<HttpAnswer(const std::string& path)>;

  // Listens on `address` (an IP text) at `port`, 0 for any free port.
  HttpsFake(const TestAuthority& authority, Handler handler, const std::string& address = "127.0.0.1",
            std::uint16_t port = 0);
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  std::string url(const std::string& path) const;
  int connections() const { return connections_; }

 private:
  void serve(int fd);

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  Handler handler_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// The bytes gzip-compressed.
std::string gzip(const std::string& bytes);

}  // namespace fakes
