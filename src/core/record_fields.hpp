// The field lists the bridge records are read and written from. A record names its fields once,
// in JSON order, with TAVRINO_RECORD; read_fields<R> and write_fields then read it from an object
// or an array and write it as an object, with the same refusal texts for every record.
// A record's list is declared in namespace tavrino::record_fields; a record of another namespace
// is brought in by a using-declaration first, so the list names it plainly (the name the
// messages show).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace tavrino::record_fields {

// Whether a field may be left out.
enum class Presence {
    required,  // always there
    nullable,  // a std::optional member: an object may leave it out (nothing); an array holds it
    defaulted, // may be left out of an object and off the end of an array: keeps its initial value
};

// One field of a record being read: its key, its presence, and how to read its value.
struct Field {
    const char* name;
    Presence presence;
    std::function<void(const nlohmann::json&)> read;
};

// Reads a record from an object (keys in the object's order, so a wrong type is reported before
// a missing key; unknown keys skipped; then the first missing field in field order) or from an
// array in field order. Throws ReadError.
void read_record(const nlohmann::json& v, std::string_view struct_name, const std::vector<Field>& fields);

// Fields<R>::each(record, f) calls f(key, member) for every field of R in its JSON order, or
// f(key, member, presence, reader) for a field with its own reader; `name` is the record's name
// in the readers' messages.
template <class R>
struct Fields;

#define TAVRINO_RECORD(Type, ...)                          \
    template <>                                           \
    struct Fields<Type> {                                 \
        static constexpr const char* name = #Type;        \
        template <class R, class F>                       \
        static void each(R& r, F&& f) { __VA_ARGS__ }     \
    };
// A field whose key is the member's name, and one whose key differs.
#define TAVRINO_FIELD(member) f(#member, r.member);
#define TAVRINO_FIELD_AS(key, member) f(key, r.member);
// A field read by `reader(json)`, which returns the member's value (written by its type).
#define TAVRINO_FIELD_READ(member, presence, reader) f(#member, r.member, Presence::presence, reader);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- reading a field's value by the member's type ----

inline void read_value(const nlohmann::json& v, std::string& dst) { dst = read_text(v); }
inline void read_value(const nlohmann::json& v, bool& dst) { dst = read_bool(v); }
inline void read_value(const nlohmann::json& v, std::uint16_t& dst) { dst = read_u16(v); }
inline void read_value(const nlohmann::json& v, std::uint32_t& dst) { dst = read_u32(v); }
inline void read_value(const nlohmann::json& v, std::uint64_t& dst) { dst = read_u64(v); }
inline void read_value(const nlohmann::json& v, Uuid& dst) { dst = read_uuid(v); }
inline void read_value(const nlohmann::json& v, DatabaseType& dst) { dst = read_database_type(v); }
inline void read_value(const nlohmann::json& v, std::vector<std::string>& dst) { dst = read_text_list(v); }
template <class T>
void read_value(const nlohmann::json& v, std::optional<T>& dst) {
    if (v.is_null()) {
        dst.reset();
    } else {
        read_value(v, dst.emplace());
    }
}

template <class R>
R read_fields(const nlohmann::json& v) {
    R r;
    std::vector<Field> fields;
    Fields<R>::each(r, [&](const char* key, auto& member, auto... custom) {
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (sizeof...(custom) == 0) {
            fields.push_back({key, is_optional<M>::value ? Presence::nullable : Presence::required,
                              [&member](const nlohmann::json& x) { read_value(x, member); }});
        } else {
            auto [presence, reader] = std::tuple(custom...);
            fields.push_back({key, presence, [&member, reader](const nlohmann::json& x) { member = reader(x); }});
        }
    });
    read_record(v, Fields<R>::name, fields);
    return r;
}

// ---- writing a field's value by the member's type ----

inline void write_value(JsonWriter& w, const std::string& v) { w.string(v); }
inline void write_value(JsonWriter& w, bool v) { w.boolean(v); }
inline void write_value(JsonWriter& w, std::uint64_t v) { w.u64(v); }
inline void write_value(JsonWriter& w, std::uint32_t v) { w.u64(v); }
inline void write_value(JsonWriter& w, float v) { w.f32(v); }  // not finite: null
inline void write_value(JsonWriter& w, const Uuid& v) { w.string(v.to_string()); }
inline void write_value(JsonWriter& w, SidebarItemType v) { w.string(to_string(v)); }
inline void write_value(JsonWriter& w, const Cell& v) { write_cell(w, v); }
template <class T>
void write_value(JsonWriter& w, const std::optional<T>& v);
template <class T>
void write_value(JsonWriter& w, const std::vector<T>& v);
template <class R>
concept Record = requires { sizeof(Fields<R>); };
template <Record R>
void write_value(JsonWriter& w, const R& r);

template <class T>
void write_value(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
        write_value(w, *v);
    } else {
        w.null();
    }
}

template <class T>
void write_value(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) write_value(w, e);
    w.end_array();
}

template <Record R>
void write_value(JsonWriter& w, const R& r) {
    w.begin_object();
    Fields<R>::each(r, [&](const char* key, const auto& member, auto...) {
        w.key(key);
        write_value(w, member);
    });
    w.end_object();
}

}  // namespace tavrino::record_fields
