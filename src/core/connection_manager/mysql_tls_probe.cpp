/*
 * Speaks just enough of the MySQL handshake to reach TLS, then lets OpenSSL judge the server's
 * certificate. The greeting is read in full first, because the TLS request may only follow it and
 * only when the server announces TLS. The chain and name checks are set up before the handshake,
 * so a certificate that fails either one ends it and no fingerprint is returned. No user name or
 * password is sent here; open_mysql pins its own connection to the returned fingerprint.
 */
#include "core/connection_manager/mysql_tls_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/connection_manager/handles.hpp"
#include "core/error.hpp"

namespace tavrino {

namespace {

// Capability bits of the MySQL protocol. All four lie in the lower 16 bits, and kClientSsl is both
// looked for in the greeting and sent back in the request.
constexpr std::uint32_t kClientLongPassword = 0x1;
constexpr std::uint32_t kClientProtocol41 = 0x200;
constexpr std::uint32_t kClientSsl = 0x800;
constexpr std::uint32_t kClientSecureConnection = 0x8000;

// Loops because recv may deliver fewer bytes than asked for. An interrupted call is repeated; a
// closed connection, an error or an expired receive time-out gives false.
bool read_exact(int fd, unsigned char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::recv(fd, buf + done, n - done, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

std::string openssl_error() {
    unsigned long e = ERR_get_error();
    if (!e) return "TLS handshake failed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

bool is_ip(const std::string& s) {
    unsigned char b[16];
    return inet_pton(AF_INET, s.c_str(), b) == 1 || inet_pton(AF_INET6, s.c_str(), b) == 1;
}

}  // namespace

std::string verify_mysql_certificate(std::uint16_t port, const std::optional<std::string>& ca_path,
                                     const std::string& host_name,
                                     std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A zero timeval would mean no time-out at all, so a deadline already past becomes 1 ms.
    if (left.count() <= 0) left = std::chrono::milliseconds(1);
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) throw Error(std::strerror(errno));
    timeval tv{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>((left.count() % 1000) * 1000)};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw Error(std::strerror(errno));

    // The server's greeting: protocol version, version text, thread id, 8 bytes of scramble,
    // a filler byte, then the lower capability flags.
    unsigned char head[4];
    if (!read_exact(sock.get(), head, 4)) throw Error("Lost connection to the server while reading its greeting");
    // The packet header is a three-byte little-endian length followed by a sequence number, which
    // is not checked.
    std::size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
    std::vector<unsigned char> greet(len);
    if (len == 0 || !read_exact(sock.get(), greet.data(), len))
        throw Error("Lost connection to the server while reading its greeting");
    if (greet[0] == 0xFF) {
        std::string msg = len > 9 ? std::string(reinterpret_cast<char*>(greet.data()) + 9, len - 9) : "error";
        throw Error(msg);
    }
    std::size_t at = 1;
    while (at < len && greet[at] != 0) ++at;
    // Skips the version's closing zero, thread id, scramble and filler. With version "8.0.36" the
    // zero is at 7, so the flags are at 21 and 22.
    at += 1 + 4 + 8 + 1;
    if (at + 2 > len) throw Error("Malformed server greeting");
    std::uint32_t caps = greet[at] | (greet[at + 1] << 8);
    if (!(caps & kClientSsl)) throw Error("TLS is required, but the server does not support it");

    // The TLS request: capabilities, largest packet, character set, 23 zero bytes.
    unsigned char req[36] = {};
    // The length counts the 32 bytes after the four-byte header; sequence number 1 follows the
    // greeting's 0.
    req[0] = 32;
    req[3] = 1;
    std::uint32_t mine = kClientLongPassword | kClientProtocol41 | kClientSsl | kClientSecureConnection;
    // Lowest byte first: the four flags add up to 0x8A01, sent as 01 8A 00 00.
    for (int i = 0; i < 4; ++i) req[4 + i] = static_cast<unsigned char>(mine >> (8 * i));
    std::uint32_t max_packet = 16 * 1024 * 1024;
    for (int i = 0; i < 4; ++i) req[8 + i] = static_cast<unsigned char>(max_packet >> (8 * i));
    req[12] = 45;  // utf8mb4
    if (::send(sock.get(), req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req))
        throw Error(std::strerror(errno));

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!ctx) throw Error(openssl_error());
    // Without this a client handshake would succeed even with a certificate that does not verify.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (ca_path) {
        if (SSL_CTX_load_verify_locations(ctx.get(), ca_path->c_str(), nullptr) != 1)
            throw Error("SSL CA file could not be read: " + *ca_path);
    } else {
        SSL_CTX_set_default_verify_paths(ctx.get());
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    if (!ssl) throw Error(openssl_error());
    // An address is compared with the certificate's IP entries, not its DNS names, and is not sent
    // as the server name, which carries host names only.
    if (is_ip(host_name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host_name.c_str());
    } else {
        // Refuses wildcards such as "w*.example.com"; "*.example.com" still matches.
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl.get(), host_name.c_str());
        SSL_set_tlsext_host_name(ssl.get(), host_name.c_str());
    }
    // The socket stays owned by `sock`; SSL_free does not close it.
    SSL_set_fd(ssl.get(), sock.get());
    if (SSL_connect(ssl.get()) != 1) {
        // Separates a rejected certificate from other handshake failures, which leave the result
        // at X509_V_OK.
        long v = SSL_get_verify_result(ssl.get());
        if (v != X509_V_OK)
            throw Error(std::string("TLS/SSL error: the server certificate for ") + host_name +
                        " was not accepted: " + X509_verify_cert_error_string(v));
        throw Error("TLS/SSL error: " + openssl_error());
    }
    std::unique_ptr<X509, FreeWith<&X509_free>> cert(SSL_get1_peer_certificate(ssl.get()));
    if (!cert) throw Error("TLS/SSL error: the server sent no certificate");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert.get(), EVP_sha1(), md, &n);
    SSL_shutdown(ssl.get());
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Two capital digits per byte with colons between: 20 bytes of SHA-1 give 59 characters,
    // beginning for example "AF:03".
    for (unsigned int i = 0; i < n; ++i) {
        if (i) out += ':';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace tavrino
