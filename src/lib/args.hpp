// Reading a command's JSON arguments, one key at a time in the command's own order. The first
// key that is missing or malformed ends the command with an error naming the key and the
// command and ending with the reader's message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace tavrino {

class ArgumentError : public Error {
public:
    using Error::Error;
};

class Args {
public:
    // `args` is the call's argument value; anything but an object holds no key.
    Args(const nlohmann::json& args, std::string_view command) : args_(args), command_(command) {}

    Uuid uuid(const char* key) { return required(key, &read_uuid); }
    std::string text(const char* key) { return required(key, &read_text); }
    std::optional<std::string> opt_text(const char* key) { return optional(key, &read_text); }
    bool boolean(const char* key) { return required(key, &read_bool); }
    std::uint32_t u32(const char* key) { return required(key, &read_u32); }
    std::optional<std::uint32_t> opt_u32(const char* key) { return optional(key, &read_u32); }
    ConnectionConfig config(const char* key) { return required(key, &read_connection_config); }
    std::vector<std::string> text_list(const char* key) { return required(key, &read_text_list); }
    std::optional<std::vector<FilterConfig>> opt_filters(const char* key) {
        return optional(key, &read_filter_list);
    }
    // The raw value of a required key, for records that the command reads itself.
    nlohmann::json value(const char* key) { return required(key, &identity); }

    template <class T>
    T required(const char* key, T (*reader)(const nlohmann::json&)) {
        const nlohmann::json* v = find(key);
        if (!v) {
            throw ArgumentError(wrap(key, std::string("missing required key `") + key + "`"));
        }
        return read(key, *v, reader);
    }

    template <class T>
    std::optional<T> optional(const char* key, T (*reader)(const nlohmann::json&)) {
        const nlohmann::json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return read(key, *v, reader);
    }

    const std::string& command() const noexcept { return command_; }

private:
    static nlohmann::json identity(const nlohmann::json& v) { return v; }

    const nlohmann::json* find(const char* key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    template <class T>
    T read(const char* key, const nlohmann::json& v, T (*reader)(const nlohmann::json&)) {
        try {
            return reader(v);
        } catch (const Error& e) {
            throw ArgumentError(wrap(key, e.what()));
        }
    }

    std::string wrap(const char* key, const std::string& message) const {
        return "invalid argument `" + std::string(key) + "` for command `" + command_ + "`: " + message;
    }

    const nlohmann::json& args_;
    std::string command_;
};

}  // namespace tavrino
