// Where the assistant's chat call goes, and the one way to change it: the test seam. The shipped
// app never changes the endpoint and never turns TLS verification off; a test front door (the
// headless tool, or the app started under automation) may point the call at a local stand-in
// with its own CA and a shorter time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrino::ai {

struct ServiceEndpoint {
    std::string url;
    // A CA bundle to verify the server with, in place of the system's.
    std::optional<std::string> ca_file;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{120'000};
};

// The endpoint in effect: the service's public one unless the test seam changed it.
ServiceEndpoint service_endpoint();

// The test seam's values; each one given replaces the default.
struct TestEndpoint {
    std::optional<std::string> url;
    std::optional<std::string> ca_file;
    std::optional<std::chrono::milliseconds> total_timeout;
};
void set_test_endpoint(const TestEndpoint& seam);

// Reads the seam's flags out of a command line: --ai-endpoint URL, --ai-ca FILE and
// --ai-timeout-ms N (also written --flag=value). Returns the arguments it did not take; a flag
// without its value, a URL that is not https:// or a time limit that is not a positive number
// throws std::invalid_argument with a message naming the flag.
std::vector<std::string> take_test_endpoint_flags(const std::vector<std::string>& args, TestEndpoint& seam);

// Both at once, for a front door's start-up: reads the flags, puts them in effect and returns the
// arguments it did not take. Throws std::invalid_argument as above.
std::vector<std::string> use_test_endpoint_flags(const std::vector<std::string>& args);

}  // namespace tavrino::ai
