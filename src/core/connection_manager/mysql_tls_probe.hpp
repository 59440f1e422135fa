// Checking a MySQL server's certificate against a host name other than the address connected
// to (a server reached through an SSH tunnel at 127.0.0.1). The client library checks names
// only against the address it connects to, so the certificate is checked here on a connection
// of our own, and the real connection is then pinned to that very certificate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrino {

// Opens a connection to 127.0.0.1:`port`, asks the server for TLS as a MySQL client does,
// verifies the certificate chain (the CA file, else the system's roots) and that it names
// `host_name`; returns the certificate's SHA-1 fingerprint in hexadecimal. Throws Error.
std::string verify_mysql_certificate(std::uint16_t port, const std::optional<std::string>& ca_path,
                                     const std::string& host_name,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace tavrino
