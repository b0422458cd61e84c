#include "tests/support/loopback_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace morva::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The name is lowered because serve stores its keys in lower case. An absent header and one with
// an empty value both give an empty string.
std::string LoopbackRequest::header(std::string_view name) const {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto it = headers.find(lower);
  return it == headers.end() ? std::string() : it->second;
}

LoopbackResource LoopbackResource::bytes(std::string body, unsigned status) {
  LoopbackResource r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The file is opened anew for each answer, not here, so a missing one shows up when a request
// comes in.
LoopbackResource LoopbackResource::from_file(std::filesystem::path file) {
  LoopbackResource r;
  r.file = std::move(file);
  return r;
}

LoopbackResource LoopbackResource::not_found() {
  LoopbackResource r;
  r.status = 404;
  r.body = "not found";
  return r;
}

LoopbackResource LoopbackResource::redirect(std::string location, unsigned status) {
  LoopbackResource r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Has to be chunked, since a body without end has no length to announce. send_part goes on until a
// write fails or the server stops.
LoopbackResource LoopbackResource::endless_chunks() {
  LoopbackResource r;
  r.chunked = true;
  r.endless = true;
  return r;
}

// respond parks such a request before it writes a single byte; once released, the connection
// closes without an answer.
LoopbackResource LoopbackResource::silence() {
  LoopbackResource r;
  r.silent = true;
  return r;
}

// ---- certificates ----------------------------------------------------------------

namespace {

// Owns its key and frees it even when a later check throws. OpenSSL's free functions accept null.
struct Pkey {
  EVP_PKEY* p = nullptr;
  ~Pkey() { EVP_PKEY_free(p); }
};
struct Cert {
  X509* p = nullptr;
  ~Cert() { X509_free(p); }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("loopback certificate: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

// The context names both certificates because the values "hash" and "keyid:always" are computed
// from them. X509_add_ext stores a copy, so the extension made here is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `subject_key`, signed by `issuer_key` (itself when no
// issuer certificate is given).
X509* new_certificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
                      bool authority, const std::string& san = {}) {
  X509* cert = X509_new();
  check(cert != nullptr, "allocation");
  // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so that a clock slightly behind does not reject it, until a week from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  // Must come before the extensions: the subject key identifier is a hash of this key.
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Morva tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  // A self-signed certificate is its own issuer, also when its extensions are computed.
  X509* signer = issuer ? issuer : cert;
  if (authority) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, san.c_str());
    // Taken from the issuer's subject key identifier, so the authority must already carry that
    // extension.
    add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's length, or 0 on failure.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

// Writes the certificate alone; the authority's private key stays in memory.
void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* out = std::fopen(path.c_str(), "w");
  check(out != nullptr, "writing the authority file");
  PEM_write_X509(out, cert);
  std::fclose(out);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view reason(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// "/a" from "/a?b", and from "http://host:1/a?b" (a request to a proxy).
std::string path_of(std::string_view target) {
  if (const size_t scheme = target.find("://"); scheme != std::string_view::npos && scheme < target.find('/')) {
    const size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find('?')));
}

// "bytes=N-" or "bytes=N-M": the first byte wanted.
std::optional<uint64_t> range_start(std::string_view header) {
  // "bytes=100-199" gives 100; what follows the dash is not read. "bytes=-5" has no number before
  // its dash and gives nothing, so respond sends the whole body.
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  uint64_t start = 0;
  const auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), start);
  if (ec != std::errc() || end == header.data() + header.size() || *end != '-') return std::nullopt;
  return start;
}

// The body, from memory or read from a file piece by piece.
class BodySource {
 public:
  // The size is fixed here and decides the announced length. A file that cannot be opened throws,
  // which ends the connection in its catch block.
  explicit BodySource(const LoopbackResource& r) : memory_(r.body) {
    if (r.file) {
      fd_ = open(r.file->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) throw std::runtime_error("loopback server: cannot open " + r.file->string());
      // The file position is left at the end, which does no harm because read uses pread with its
      // own offsets.
      size_ = static_cast<uint64_t>(lseek(fd_, 0, SEEK_END));
    } else {
      size_ = memory_.size();
    }
  }
  ~BodySource() {
    if (fd_ >= 0) close(fd_);
  }
  uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset` into `out`.
  size_t read(uint64_t offset, size_t count, std::string& out) const {
    // Cuts the count to what is left: of 10 bytes, offset 7 and count 5 give 3. The inner min
    // keeps the subtraction from wrapping when the offset lies past the end.
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - std::min(offset, size_)));
    out.resize(count);
    if (fd_ < 0) {
      memory_.copy(out.data(), count, static_cast<size_t>(offset));
      return count;
    }
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
      // An error, or a file that became shorter since it was opened, ends the read early; the
      // caller gets the bytes read so far.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return done;
  }

 private:
  std::string memory_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

// ---- the server ------------------------------------------------------------------

void install_test_certificates(SSL_CTX* server_context, const std::filesystem::path& ca_file,
                               const std::string& subject_alt_names) {
  // Each call makes new keys and a new authority, so a client that trusts one server's authority
  // file does not thereby trust another server.
  Pkey ca_key{new_key()}, server_key{new_key()};
  Cert ca{new_certificate(ca_key.p, "Morva test authority", nullptr, ca_key.p, 1, true)};
  Cert server{new_certificate(server_key.p, "localhost", ca.p, ca_key.p, 2, false, subject_alt_names)};
  std::filesystem::create_directories(ca_file.parent_path());
  write_pem(ca_file, ca.p);
  // The context takes its own references to the certificate and the key, so the owners above may
  // free theirs on return.
  check(SSL_CTX_use_certificate(server_context, server.p) == 1, "server certificate");
  check(SSL_CTX_use_PrivateKey(server_context, server_key.p) == 1, "server key");
}

struct LoopbackServer::Impl {
  struct Route {
    std::vector<LoopbackResource> in_turn;
    LoopbackHandler handler;
    size_t served = 0;
  };

  // Guards routes, requests and held. The authority file's path and the stood-in names are set
  // before the thread starts and not changed afterwards, so they are read without it.
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::vector<LoopbackRequest> requests;
  std::vector<std::shared_ptr<asio::steady_timer>> held;

  std::filesystem::path ca_file;
  std::vector<std::string> stands_in_for;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  // One thread serves every connection, so no two handlers ever run at once.
  asio::io_context io{1};
  // Declared after io so that the acceptors are destroyed before the context they belong to.
  tcp::acceptor https_acceptor{io};
  tcp::acceptor http_acceptor{io};
  std::thread thread;

  void make_certificates(const std::filesystem::path& folder) {
    ca_file = folder / "loopback-ca.pem";
    // Clients check the name or address they dialled against this list, so the plain URLs need the
    // IP entry and the named ones a DNS entry. A stood-in "a.test" adds ",DNS:a.test".
    std::string names = fmt::format("DNS:localhost,DNS:{},IP:127.0.0.1", LoopbackServer::kHost);
    for (const std::string& name : stands_in_for) names += ",DNS:" + name;
    install_test_certificates(ssl.native_handle(), ca_file, names);
  }

  void listen(tcp::acceptor& acceptor) {
    // Port 0 lets the system pick a free port, which https_port and http_port read back from the
    // acceptor.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  }

  // Records the request before looking for its route, so unknown paths are counted too. It returns
  // a copy, so a route replaced meanwhile does not change an answer being sent. Nothing is
  // returned both for an unknown path and for a handler; answer tells the two apart.
  std::optional<LoopbackResource> resource_for(const LoopbackRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    const auto it = routes.find(request.path);
    if (it == routes.end()) return std::nullopt;
    Route& route = it->second;
    if (route.handler) return std::nullopt;  // answered outside the lock
    // The last resource repeats: with two, successive requests get indexes 0, 1, 1, 1. The
    // subtraction needs a non-empty list, which is why the list form of route refuses an empty
    // one.
    const size_t index = std::min(route.served++, route.in_turn.size() - 1);
    return route.in_turn[index];
  }

  LoopbackResource answer(const LoopbackRequest& request) {
    if (auto fixed = resource_for(request)) return *fixed;
    // The handler is copied under the lock but called without it, so it may itself call hits or
    // route, which take the same non-recursive mutex. It runs on the server thread, so a slow
    // handler delays the other connections.
    LoopbackHandler handler;
    {
      std::lock_guard lock(mutex);
      const auto it = routes.find(request.path);
      if (it != routes.end()) handler = it->second.handler;
    }
    return handler ? handler(request) : LoopbackResource::not_found();
  }

  // Parks the connection on a timer that does not expire by itself; release_held ends the wait by
  // cancelling it. The error is redirected into ec because the cancellation would otherwise throw
  // instead of letting the coroutine go on.
  asio::awaitable<void> hold() {
    auto timer =
        std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(mutex);
      // Listed before the wait begins. A release in between is not lost: its cancel is posted to
      // this same thread and runs after the coroutine has suspended.
      held.push_back(timer);
    }
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  template <class Stream>
  asio::awaitable<void> write(Stream& stream, std::string_view bytes) {
    // The bytes are not copied. Callers await the write in the same expression, which keeps a
    // temporary formatted string alive until it is sent.
    co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
  }

  template <class Stream>
  asio::awaitable<void> send_body(Stream& stream, const LoopbackResource& r, const BodySource& source, uint64_t offset,
                                  uint64_t length) {
    // With a length of 1000 and a stall after 400, 400 bytes go out and the connection is held.
    // After the release it either sends bytes 400 to 999 or closes short of the announced length.
    // A stall point at or past the length has no effect.
    const uint64_t limit = r.stall_after ? std::min(length, *r.stall_after) : length;
    const uint64_t sent = co_await send_part(stream, r, source, offset, 0, limit);
    if (r.stall_after && *r.stall_after < length) {
      co_await hold();
      if (!r.resume_on_release) co_return;
      co_await send_part(stream, r, source, offset, sent, length);
    }
    // The empty chunk marks the end of a chunked body. A body cut off by a stall returns before
    // it, so the client can tell that it is incomplete.
    if (r.chunked) co_await write(stream, "0\r\n\r\n");
  }

  // Sends the body from `sent` bytes on up to `limit` (or without end) at
  // the resource's pace; answers how many bytes it has sent in all.
  template <class Stream>
  asio::awaitable<uint64_t> send_part(Stream& stream, const LoopbackResource& r, const BodySource& source,
                                      uint64_t offset, uint64_t sent, uint64_t limit) {
    constexpr size_t kSlice = 256 * 1024;
    size_t slice = kSlice;
    asio::steady_timer pace(co_await asio::this_coro::executor);
    const auto tick = std::chrono::milliseconds(50);
    // One slice per 50 ms tick makes 20 a second: 1,000,000 bytes per second gives slices of
    // 50,000. The minimum of 1 keeps rates below 20 moving, since the division gives 0 there.
    if (r.bytes_per_second) slice = static_cast<size_t>(std::max<uint64_t>(1, *r.bytes_per_second / 20));

    std::string piece;
    while (r.endless || sent < limit) {
      size_t count = slice;
      if (!r.endless) count = static_cast<size_t>(std::min<uint64_t>(count, limit - sent));
      if (r.endless) {
        piece.assign(count, 'x');
      } else if (source.read(offset + sent, count, piece) == 0) {
        break;
      }
      if (r.chunked) {
        // Chunk sizes are written in hexadecimal: a full slice of 262144 bytes is announced as
        // 40000.
        co_await write(stream, fmt::format("{:x}\r\n", piece.size()));
        co_await write(stream, piece);
        co_await write(stream, "\r\n");
      } else {
        co_await write(stream, piece);
      }
      // Counts the bytes really read, which may be fewer than asked for, so the next read
      // continues at the right offset.
      sent += piece.size();
      if (r.bytes_per_second) {
        pace.expires_after(tick);
        co_await pace.async_wait(asio::use_awaitable);
      }
    }
    co_return sent;
  }

  template <class Stream>
  asio::awaitable<void> respond(Stream& stream, const LoopbackRequest& request) {
    const LoopbackResource r = answer(request);
    if (r.silent) {
      co_await hold();
      co_return;
    }
    // Built before the head is written, so a file that cannot be opened closes the connection
    // without a status line.
    const BodySource source(r);
    const uint64_t total = source.size();
    unsigned status = r.status;
    uint64_t offset = 0, length = total;
    std::string head_fields;
    for (const auto& [name, value] : r.headers) head_fields += fmt::format("{}: {}\r\n", name, value);

    // Ranges apply to plain 200 answers; redirects and errors ignore the header, and a chunked
    // answer announces no total.
    if (status == 200 && !r.chunked) {
      if (r.ranges) head_fields += "Accept-Ranges: bytes\r\n";
      const auto start = r.ranges ? range_start(request.header("range")) : std::nullopt;
      // A start equal to the size is already out of range, as the last byte is total - 1. An empty
      // body therefore answers 416 to any start, and total - 1 below cannot wrap.
      if (start && *start >= total) {
        status = 416;
        length = 0;
        head_fields += fmt::format("Content-Range: bytes */{}\r\n", total);
      } else if (start) {
        // For "bytes=400-" and 1000 bytes this gives offset 400, length 600 and "bytes
        // 400-999/1000".
        status = 206;
        offset = *start;
        length = total - offset;
        head_fields += fmt::format("Content-Range: bytes {}-{}/{}\r\n", offset, total - 1, total);
      }
    }
    if (r.chunked)
      head_fields += "Transfer-Encoding: chunked\r\n";
    else
      head_fields += fmt::format("Content-Length: {}\r\n", length);
    // serve reads a single request per connection, so the client is told not to reuse it.
    head_fields += "Connection: close\r\n";

    co_await write(stream, fmt::format("HTTP/1.1 {} {}\r\n{}\r\n", status, reason(status), head_fields));
    // HEAD gets the same head, including the length of the body it would have had.
    if (request.method != "HEAD") co_await send_body(stream, r, source, offset, length);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, bool tls) {
    beast::flat_buffer buffer;
    http::request<http::string_body> message;
    co_await http::async_read(stream, buffer, message, asio::use_awaitable);
    LoopbackRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = path_of(request.target);
    // Lowered to match LoopbackRequest::header. When a field is repeated, the last value stays.
    for (const auto& field : message) request.headers[lower(field.name_string())] = std::string(field.value());
    request.body = message.body();
    request.tls = tls;
    co_await respond(stream, request);
  }

  asio::awaitable<void> connection(tcp::socket socket, bool tls) {
    // An exception leaving this detached coroutine would come out of io.run and end the server
    // thread. Caught here, a failed handshake, a missing body file or a throwing handler costs one
    // connection.
    try {
      socket.set_option(tcp::no_delay(true));
      if (tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream, true);
        boost::system::error_code ec;
        // Shuts down the TCP connection without a TLS closing message; clients know the end of a
        // body from its length or its last chunk. The error is ignored because the client may have
        // gone first.
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
      } else {
        co_await serve(socket, false);
        boost::system::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
      }
    } catch (const std::exception&) {
      // The client went away, or spoke something else than HTTP.
    }
  }

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, bool tls) {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      // Each connection runs as its own coroutine, so a held or slow one does not keep the loop
      // from accepting the next.
      asio::co_spawn(io, connection(std::move(socket), tls), asio::detached);
    }
  }
};

LoopbackServer::LoopbackServer(const std::filesystem::path& folder, std::vector<std::string> stands_in_for)
    : impl_(std::make_unique<Impl>()) {
  // The names must be set first, as make_certificates writes them into the certificate.
  impl_->stands_in_for = std::move(stands_in_for);
  impl_->make_certificates(folder);
  impl_->listen(impl_->https_acceptor);
  impl_->listen(impl_->http_acceptor);
  asio::co_spawn(impl_->io, impl_->accept_loop(impl_->https_acceptor, true), asio::detached);
  asio::co_spawn(impl_->io, impl_->accept_loop(impl_->http_acceptor, false), asio::detached);
  // Started last: both sockets already listen, so a client may connect as soon as the constructor
  // returns.
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

LoopbackServer::~LoopbackServer() {
  // Makes run return without waiting for held or endless connections; the join then waits for the
  // handler that is running. The server's own thread must not destroy it, as it cannot join
  // itself.
  impl_->io.stop();
  impl_->thread.join();
  // The held timers go with the connections that wait on them, while the
  // io_context that owns them still exists.
  std::lock_guard lock(impl_->mutex);
  impl_->held.clear();
}

uint16_t LoopbackServer::https_port() const { return impl_->https_acceptor.local_endpoint().port(); }
uint16_t LoopbackServer::http_port() const { return impl_->http_acceptor.local_endpoint().port(); }

std::string LoopbackServer::https_url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", https_port(), path);
}
std::string LoopbackServer::http_url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", http_port(), path);
}
// The client must be able to resolve this name; CurlTestConfig's resolve lines do that for curl.
std::string LoopbackServer::named_https_url(std::string_view path) const {
  return fmt::format("https://{}:{}{}", kHost, https_port(), path);
}
std::string LoopbackServer::named_http_url(std::string_view path) const {
  return fmt::format("http://{}:{}{}", kHost, http_port(), path);
}

const std::filesystem::path& LoopbackServer::ca_file() const { return impl_->ca_file; }
const std::vector<std::string>& LoopbackServer::stands_in_for() const { return impl_->stands_in_for; }

void LoopbackServer::route(std::string path, LoopbackResource resource) {
  route(std::move(path), std::vector<LoopbackResource>{std::move(resource)});
}

void LoopbackServer::route(std::string path, std::vector<LoopbackResource> in_turn) {
  if (in_turn.empty()) throw std::invalid_argument("loopback route without an answer");
  std::lock_guard lock(impl_->mutex);
  // Replaces a route already at this path and starts its count of served answers again at 0; the
  // recorded requests stay.
  impl_->routes[std::move(path)] = Impl::Route{std::move(in_turn), {}, 0};
}

void LoopbackServer::route(std::string path, LoopbackHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = Impl::Route{{}, std::move(handler), 0};
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Compares paths without their query. Requests are recorded before they are answered, so failed
// and unfinished ones count as well.
size_t LoopbackServer::hits(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                           [&](const LoopbackRequest& r) { return r.path == path; }));
}

// Lets a test wait until a connection has really stalled before it releases it. An entry stays
// until release_held, even when its client has gone.
size_t LoopbackServer::held() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->held.size();
}

void LoopbackServer::release_held() {
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  {
    std::lock_guard lock(impl_->mutex);
    // Empties the list under the lock, so a connection that stalls later is held until the next
    // release.
    timers.swap(impl_->held);
  }
  // A timer must not be used from two threads at once, so the cancel runs on the server thread.
  // The lambda's copy keeps the timer alive until then.
  for (auto& timer : timers) asio::post(impl_->io, [timer] { timer->cancel(); });
}

// ---- curl's configuration ----------------------------------------------------------

CurlTestConfig::CurlTestConfig(const LoopbackServer& server, const std::filesystem::path& folder)
    : CurlTestConfig(std::vector<const LoopbackServer*>{&server}, folder) {}

// Needs at least one server, since the first one's authority file is the default bundle.
CurlTestConfig::CurlTestConfig(const std::vector<const LoopbackServer*>& servers, const std::filesystem::path& folder)
    : home_(folder / "curl-home") {
  std::filesystem::create_directories(home_);
  // One server's own authority file, or a bundle of all of them.
  std::filesystem::path bundle = servers.front()->ca_file();
  if (servers.size() > 1) {
    // Every server has its own authority, while curl's cacert option takes a single file.
    bundle = home_ / "ca-bundle.pem";
    std::ofstream out(bundle, std::ios::binary);
    for (const LoopbackServer* server : servers) out << read_file(server->ca_file());
  }
  std::ofstream rc(home_ / ".curlrc");
  for (const LoopbackServer* server : servers) {
    rc << fmt::format("resolve = \"{}:{}:127.0.0.1\"\n", LoopbackServer::kHost, server->https_port());
    rc << fmt::format("resolve = \"{}:{}:127.0.0.1\"\n", LoopbackServer::kHost, server->http_port());
    // Leads port 443 of a stood-in name to this server's port, while curl still checks the
    // certificate against the original name, which make_certificates put into it.
    for (const std::string& name : server->stands_in_for())
      rc << fmt::format("connect-to = \"{}:443:127.0.0.1:{}\"\n", name, server->https_port());
  }
  rc << fmt::format("cacert = \"{}\"\n", bundle.string());
  // Closed here so that the whole file is on disk before a curl process reads it.
  rc.close();
  env_.set("CURL_HOME", home_.string()).set("CURL_CA_BUNDLE", bundle.string());
}

}  // namespace morva::testing
