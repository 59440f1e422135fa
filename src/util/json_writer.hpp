// Compact JSON writer: the output path of every command result and event payload.
// Keys are written in the order the caller writes them, nothing is sorted, numbers keep their
// exact integer values, and invalid UTF-8 in a string is replaced by U+FFFD. It never throws
// (beyond running out of memory).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino {

class JsonWriter {
public:
    JsonWriter() = default;
    explicit JsonWriter(std::size_t reserve) { out_.reserve(reserve); }

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view k);

    JsonWriter& null();
    JsonWriter& boolean(bool b);
    JsonWriter& i64(std::int64_t v);
    JsonWriter& u64(std::uint64_t v);
    // Shortest text that reads back as the same double; not finite: null.
    JsonWriter& f64(double v);
    // Shortest text that reads back as the same float, always with a fraction part or an
    // exponent ("100.0"); not finite: null.
    JsonWriter& f32(float v);
    JsonWriter& string(std::string_view s);
    // A value that is already JSON text (trusted: written as it is).
    JsonWriter& raw(std::string_view json);

    const std::string& str() const noexcept { return out_; }
    std::string take() { return std::move(out_); }
    std::size_t size() const noexcept { return out_.size(); }

private:
    void before_value();

    std::string out_;
    // One entry per open container: true once it holds an element.
    std::vector<unsigned char> has_elem_;  // per open object or array: whether it holds a value yet
    bool after_key_ = false;
};

// Appends `s` as a JSON string literal (quotes included) to `out`.
void append_json_string(std::string& out, std::string_view s);

// Replaces invalid UTF-8 sequences of `s` by U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace tavrino
