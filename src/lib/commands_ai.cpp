// The assistant's command: a sentence to one SQL statement for the open database.
#include <string.h>  // explicit_bzero

#include <cstdlib>

#include "core/ai_service/ai_schema.hpp"
#include "core/ai_service/chat_completions.hpp"
#include "core/ai_service/schema_context.hpp"
#include "core/ai_service/unicode_text.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {
namespace {

// The service key, read anew on every call and wiped when the call ends.
class ServiceKey {
public:
    ServiceKey() {
        const char* v = std::getenv("YOUR_GROQ_API_KEY");
        if (!v) return;
        std::string_view raw(v);
        if (ai::encode_utf8(ai::decode_utf8(raw)) != raw) return;  // not valid Unicode
        value_.assign(raw);
        present_ = true;
    }
    ~ServiceKey() {
        if (!value_.empty()) explicit_bzero(value_.data(), value_.size());
    }
    ServiceKey(const ServiceKey&) = delete;
    ServiceKey& operator=(const ServiceKey&) = delete;

    bool present() const noexcept { return present_; }
    std::string_view value() const noexcept { return value_; }

private:
    std::string value_;
    bool present_ = false;
};

const char* display_dialect(DatabaseType kind) {
    switch (kind) {
        case DatabaseType::Postgres: return "PostgreSQL";
        case DatabaseType::MySql: return "MySQL";
        case DatabaseType::Sqlite: return "SQLite";
    }
    return "PostgreSQL";
}

}  // namespace

std::string text_to_sql(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::string prompt = a.text("prompt");

    ServiceKey key;
    if (!key.present()) throw Error("Groq API key not found. Set YOUR_GROQ_API_KEY in .env file");
    // The probe only names the kind; the pool handle it takes is let go at once.
    const char* dialect = display_dialect(ctx.state->connection_manager->find_pool(id).kind);
    std::vector<AiSchemaTable> tables = get_cached_ai_schema(*ctx.state, id);
    std::string schema_context = build_schema_context(tables, prompt);
    std::string sql = generate_sql(key.value(), prompt, schema_context, dialect);
    JsonWriter w(sql.size() + 8);
    w.string(sql);
    return w.take();
}

}  // namespace tavrino::commands
