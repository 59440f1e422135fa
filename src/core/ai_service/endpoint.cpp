/*
 * Decides which URL, CA file and time limit a service call uses. The built-in address applies
 * unless command-line flags replaced it: use_test_endpoint_flags parses them and stores the result
 * in one mutex-guarded global, and service_endpoint copies from it for each call. Flags therefore
 * affect only calls that ask for the endpoint afterwards.
 */
#include "core/ai_service/endpoint.hpp"

#include <charconv>
#include <mutex>
#include <stdexcept>

namespace tavrino::ai {
namespace {

constexpr const char* kServiceUrl = "https://api.groq.com/openai/v1/chat/completions";

std::mutex g_mu;
// Read and written only under g_mu. An unset member means that the default applies.
TestEndpoint g_seam;

bool starts_with_https(const std::string& url) {
    if (url.size() < 8) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return scheme == "https://";
}

}  // namespace

// Returns a copy, so the caller works without the lock and later changes do not reach a call under
// way.
ServiceEndpoint service_endpoint() {
    std::lock_guard lk(g_mu);
    ServiceEndpoint e;
    e.url = g_seam.url.value_or(kServiceUrl);
    e.ca_file = g_seam.ca_file;
    if (g_seam.total_timeout) e.total_timeout = *g_seam.total_timeout;
    return e;
}

// Replaces all settings at once: a member unset in `seam` goes back to its default.
void set_test_endpoint(const TestEndpoint& seam) {
    std::lock_guard lk(g_mu);
    g_seam = seam;
}

// Accepts "--flag value" and "--flag=value" and returns the other arguments in their order. A
// repeated flag's last value wins. On a throw, `seam` may already hold earlier flags.
std::vector<std::string> take_test_endpoint_flags(const std::vector<std::string>& args, TestEndpoint& seam) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string flag = a, value;
        bool inline_value = false;
        // Splits at the first equals sign, so a URL that contains further ones stays whole.
        if (auto eq = a.find('='); a.rfind("--ai-", 0) == 0 && eq != std::string::npos) {
            flag = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        if (flag != "--ai-endpoint" && flag != "--ai-ca" && flag != "--ai-timeout-ms") {
            rest.push_back(a);
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) throw std::invalid_argument(flag + " needs a value");
            value = args[++i];
        }
        if (flag == "--ai-endpoint") {
            if (!starts_with_https(value)) throw std::invalid_argument("--ai-endpoint needs an https:// URL");
            seam.url = value;
        } else if (flag == "--ai-ca") {
            if (value.empty()) throw std::invalid_argument("--ai-ca needs a file");
            seam.ca_file = value;
        } else {
            long long ms = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
            // The end pointer must reach the end of the value, which refuses "500ms" although its
            // digits parse.
            if (ec != std::errc() || p != value.data() + value.size() || ms <= 0) {
                throw std::invalid_argument("--ai-timeout-ms needs a positive number of milliseconds");
            }
            seam.total_timeout = std::chrono::milliseconds(ms);
        }
    }
    return rest;
}

std::vector<std::string> use_test_endpoint_flags(const std::vector<std::string>& args) {
    TestEndpoint seam;
    // Parsing comes before storing, so a bad flag throws with the current endpoint unchanged.
    std::vector<std::string> rest = take_test_endpoint_flags(args, seam);
    set_test_endpoint(seam);
    return rest;
}

}  // namespace tavrino::ai
