/*
 * Converts UUIDs between text and their 16 bytes, makes random ones and hashes them for use as map
 * keys. Parsing strips a URN prefix or braces, rejects foreign characters, and then decodes either
 * bare digits or five hyphenated groups. The decoding steps use hex_value without checking for -1,
 * so the character check has to stay ahead of them. Hashing mixes both halves of the value into a
 * seed that is fixed for the life of the process.
 */
#include "core/uuid.hpp"

#include <cstring>
#include <random>

#include "core/error.hpp"

namespace tavrino {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string show_char(std::string_view text, std::size_t pos) {
    // Show the whole UTF-8 character at pos, not a lone byte.
    std::size_t len = 1;
    // Plain char may be signed, which would make lead bytes such as 0xE2 negative and fail every
    // comparison below.
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // substr stops at the end of the text, so a character cut short there is shown as far as it
    // goes.
    return std::string(text.substr(pos, len));
}

// Per-process random seed, so that map hashing is not predictable from outside.
std::uint64_t hash_seed() {
    // Set once, on first use. A seed that changed later would make keys already stored in a map
    // impossible to find.
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}

}  // namespace

Uuid Uuid::parse(std::string_view text) {
    std::string_view body = text;
    std::size_t offset = 0;
    // Only the 36-character form is unwrapped: 9 + 36 = 45 and 36 + 2 = 38. Bare digits in braces
    // keep their brace and fail the character check at position 1.
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
        body = text.substr(9);
        offset = 9;
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, 36);
        offset = 1;
    }

    // Characters first: the first one that can never be part of a UUID is reported by position.
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (hex_value(c) < 0 && c != '-') {
            throw Error("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                        "[0-9a-fA-F-], found `" +
                        show_char(body, i) + "` at " + std::to_string(i + offset + 1));
        }
    }

    Uuid u;
    if (body.find('-') == std::string_view::npos) {
        if (body.size() != 32) {
            throw Error("invalid length: expected length 32 for simple format, found " +
                        std::to_string(text.size()));
        }
        for (std::size_t i = 0; i < 16; ++i) {
            // Two digits make one byte, high half first: "a7" gives 10 * 16 + 7 = 167.
            u.bytes[i] = static_cast<std::uint8_t>(hex_value(body[2 * i]) * 16 + hex_value(body[2 * i + 1]));
        }
        return u;
    }

    static constexpr std::size_t kGroupLen[5] = {8, 4, 4, 4, 12};
    std::size_t groups = 1;
    for (char c : body) groups += (c == '-');
    if (groups != 5) {
        throw Error("invalid group count: expected 5, found " + std::to_string(groups));
    }
    std::size_t start = 0;
    std::size_t byte = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        std::size_t end = body.find('-', start);
        if (end == std::string_view::npos) end = body.size();
        std::size_t len = end - start;
        if (len != kGroupLen[g]) {
            throw Error("invalid group length in group " + std::to_string(g + 1) + ": expected " +
                        std::to_string(kGroupLen[g]) + ", found " + std::to_string(len));
        }
        // Each group length is even and they add up to 32, so i + 1 stays inside the group and
        // exactly 16 bytes are filled.
        for (std::size_t i = start; i < end; i += 2) {
            u.bytes[byte++] = static_cast<std::uint8_t>(hex_value(body[i]) * 16 + hex_value(body[i + 1]));
        }
        start = end + 1;
    }
    return u;
}

std::string Uuid::to_string() const {
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(hex[bytes[i] >> 4]);
        s.push_back(hex[bytes[i] & 0xF]);
    }
    return s;
}

Uuid Uuid::random_v4() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    Uuid u;
    std::uint64_t a = gen(), b = gen();
    std::memcpy(u.bytes.data(), &a, 8);
    std::memcpy(u.bytes.data() + 8, &b, 8);
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: 0xFF turns into 0x4F and 0xBF.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::size_t UuidHash::operator()(const Uuid& u) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, u.bytes.data(), 8);
    std::memcpy(&b, u.bytes.data() + 8, 8);
    std::uint64_t h = hash_seed() ^ 0x9E3779B97F4A7C15ull;
    for (std::uint64_t x : {a, b}) {
        h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
}

}  // namespace tavrino
