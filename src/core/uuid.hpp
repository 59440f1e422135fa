#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrino {

// A UUID by its 16-byte value; two textual forms of the same UUID are equal.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Reads 32 hex digits, the hyphenated 36-character form, that form in braces, or after
    // "urn:uuid:"; digits in either case. Throws Error with a message saying what is wrong.
    static Uuid parse(std::string_view text);

    // The hyphenated lower-case 36-character form.
    std::string to_string() const;

    // A random version-4 UUID.
    static Uuid random_v4();

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct UuidHash {
    std::size_t operator()(const Uuid& u) const noexcept;
};

}  // namespace tavrino

template <>
struct std::hash<tavrino::Uuid> {
    std::size_t operator()(const tavrino::Uuid& u) const noexcept { return tavrino::UuidHash{}(u); }
};
