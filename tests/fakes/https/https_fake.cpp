/*
 * Runs a test HTTPS server on a loopback or given address, backed by a certificate authority that
 * the openssl command-line tool makes in a temporary folder. The constructor loads the server
 * certificate and key into one TLS context, binds and listens, and starts an acceptor thread that
 * hands each connection to its own worker thread. The workers share the context and the handler,
 * and they check stopping_. Each worker reads the request head, takes the path from the request
 * line, asks the handler for an answer and writes it either with a length or in chunks, at once or
 * a byte at a time. The destructor sets stopping_ and shuts the listener before joining the
 * acceptor and then the workers. gzip compresses a body for answers that tests send encoded.
 */
#include "tests/fakes/https/https_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <openssl/err.h>

#include "tests/fakes/udp/udp_fake.hpp"

namespace fakes {

// Only puts together the file names inside folder; nothing is checked or created.
TestAuthority TestAuthority::in(const std::string& folder) {
  return {folder, folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
}

TestAuthority TestAuthority::make(const std::vector<std::string>& names) {
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder, so each authority gets
  // its own.
  char folder[] = "/tmp/quillmar-https-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
  const auto a = in(folder);
  std::string alternatives = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : names) alternatives += ",DNS:" + name;
  std::ofstream(a.folder + "/ext") << "subjectAltName=" << alternatives << "\n";
  const std::string f = a.folder;
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Three openssl runs in order: a self-signed authority certificate with its key, a server key
  // with a signing request, then that request signed by the authority with the extension file's
  // names added. Each run needs the files made by the runs before it, and both certificates last 2
  // days.
  const std::string commands[] = {
      "openssl req -x509" + ec + " -keyout " + f + "/ca.key -out " + a.ca_file +
          " -days 2 -subj /CN=quillmar-test-authority",
      "openssl req" + ec + " -keyout " + a.key_file + " -out " + f + "/server.csr -subj /CN=127.0.0.1",
      "openssl x509 -req -in " + f + "/server.csr -CA " + a.ca_file + " -CAkey " + f +
          "/ca.key -CAcreateserial -out " + a.cert_file + " -days 2 -extfile " + f + "/ext",
  };
  // Output is thrown away, and a nonzero status from any run throws, naming that command.
  for (const auto& command : commands)
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + command);
  return a;
}

HttpsFake::HttpsFake(const TestAuthority& authority, Handler handler, const std::string& address,
                     std::uint16_t port)
    : handler_(std::move(handler)) {
  // The server presents cert_file and key_file. The authority's own file is what a client is given
  // to trust.
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, authority.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, authority.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the fake's TLS set-up failed");
  auto bound = socket_address(address, port);
  socklen_t length = bound.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  listener_ = ::socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Up to 16 connections can wait to be accepted.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&bound), length) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("the fake can't listen on " + address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  // With port 0 the system picks a free port, which getsockname has just read back into bound.
  port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  // The acceptor blocks in accept4 until a connection comes or the destructor's shutdown makes the
  // accept fail.
  acceptor_ = std::thread([this] {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A connection accepted after stopping_ is set is closed without being served.
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // connections_ counts every accepted connection, even one whose handshake later fails.
      ++connections_;
      // workers_ grows only here, under mutex_. The destructor joins the workers only after the
      // acceptor has ended, so nothing is appended then.
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

HttpsFake::~HttpsFake() {
  // stopping_ is set before the shutdown, so the acceptor returns even if one more accept gets
  // through, and trickling workers stop writing.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  // The acceptor has ended by now, so the list of workers no longer grows.
  for (auto& w : workers_) w.join();
  SSL_CTX_free(ctx_);
}

std::string HttpsFake::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// A failed handshake skips straight to freeing the connection.
void HttpsFake::serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the request head; any body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, n);
    }
    // The path is the request line's second word: "GET /a?b HTTP/1.1" gives "/a?b".
    const auto space = request.find(' ');
    const auto path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    const auto answer = handler_(path);
    // Every answer carries Connection: close, and each connection serves one request.
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Fake\r\nConnection: close\r\n";
    for (const auto& h : answer.headers) head += h + "\r\n";
    if (answer.chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else
      head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    head += "\r\n";
    std::string rest = answer.body;
    // A 10 byte body becomes "7\r\n" with 7 bytes and "3\r\n" with 3 bytes, each followed by
    // "\r\n", and then the closing "0\r\n\r\n".
    if (answer.chunked) {
      rest.clear();
      // Chunks of 7 bytes, so the transfer coding's own bytes are many.
      for (std::size_t at = 0; at < answer.body.size(); at += 7) {
        const auto piece = answer.body.substr(at, 7);
        char size[16];
        // %zx writes the chunk size in hexadecimal, as the chunked coding needs.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        rest += size + piece + "\r\n";
      }
      rest += "0\r\n\r\n";
    }
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    // With no trickle the rest goes out in one write. Otherwise it goes one byte per write, with
    // stopping_ checked before each byte, so the destructor's join waits for at most about one
    // pause.
    if (answer.trickle.count() == 0) {
      if (!rest.empty()) SSL_write(ssl, rest.data(), static_cast<int>(rest.size()));
    } else {
      for (char c : rest) {
        if (stopping_ || SSL_write(ssl, &c, 1) <= 0) break;
        std::this_thread::sleep_for(answer.trickle);
      }
    }
    // SSL_shutdown sends the TLS close alert before the connection is freed and its socket closed.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

// A windowBits of 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of a bare zlib
// stream, and level 9 is the strongest compression.
std::string gzip(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The output has room for deflateBound's worst case and more, so a single Z_FINISH call
  // completes the stream, and out is then cut to the bytes written.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace fakes
