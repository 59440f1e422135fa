// The assistant's schema cache: fresh for less than 300 seconds, one entry per connection, the
// lock never held across a load, and a load begun before an invalidation never stored.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/ai_service/ai_schema.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"

namespace tavrino {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The table name serves as a marker: the tests read it back to tell which load, or which stored
// entry, an answer came from.
std::vector<AiSchemaTable> one_table(const std::string& name) {
    AiSchemaTable t;
    t.name = name;
    t.columns.push_back(TableColumnStructure{"id", "integer", false, std::nullopt, true, std::nullopt});
    return {t};
}

// Counts how often the cache really loads. The counter is shared because each function from fn()
// holds its own copy of the captures, and all of them must add to the same number. The name is
// copied when fn() is called, so it has to be set before that.
struct CountingLoader {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::string name = "t";
    AiSchemaLoader fn() const {
        return [calls = calls, name = name](const ConnectionManager&, const Uuid&) {
            ++*calls;
            return one_table(name);
        };
    }
};

const Uuid kId = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const Uuid kOther = Uuid::parse("7f9619ff-8b86-d011-b42d-00c04fc964ff");

TEST(AiSchemaCache, ServesAFreshEntryAndLoadsAStaleOne) {
    auto state = AppState::create();
    CountingLoader loader;
    EXPECT_EQ(get_cached_ai_schema(*state, kId, loader.fn())[0].name, "t");
    // Served from the entry the first call stored, so the count stays at 1.
    EXPECT_EQ(get_cached_ai_schema(*state, kId, loader.fn())[0].name, "t");
    EXPECT_EQ(*loader.calls, 1);

    // 299.9 seconds old still serves; 300 seconds old is loaded again with a new instant.
    state->ai_schema_cache->put(kId, {one_table("old"), steady_clock::now() - milliseconds(299'900)});
    // The 100 ms left below the limit allow for the time between the put and this call.
    EXPECT_EQ(get_cached_ai_schema(*state, kId, loader.fn())[0].name, "old");
    EXPECT_EQ(*loader.calls, 1);
    // Exactly at the limit already counts as stale, and time passing before the lookup can only
    // make the entry older.
    state->ai_schema_cache->put(kId, {one_table("old"), steady_clock::now() - std::chrono::seconds(300)});
    // Taken before the reload, so the check below can tell a new timestamp from the old one, which
    // lies 300 seconds back.
    auto before = steady_clock::now();
    EXPECT_EQ(get_cached_ai_schema(*state, kId, loader.fn())[0].name, "t");
    EXPECT_EQ(*loader.calls, 2);
    EXPECT_GE(state->ai_schema_cache->get(kId)->created_at, before);
}

TEST(AiSchemaCache, AFailedLoadLeavesTheStaleEntry) {
    auto state = AppState::create();
    auto stored = steady_clock::now() - std::chrono::seconds(400);
    state->ai_schema_cache->put(kId, {one_table("old"), stored});
    auto failing = [](const ConnectionManager&, const Uuid&) -> std::vector<AiSchemaTable> {
        // The nested cause is there to show that only the outer message reaches the caller's text.
        throw Error("outer message", Error("inner cause"));
    };
    try {
        get_cached_ai_schema(*state, kId, failing);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Failed to load schema for AI: outer message");
    }
    // An ASSERT, since the next lines dereference what get returns.
    ASSERT_TRUE(state->ai_schema_cache->contains(kId));
    EXPECT_EQ(state->ai_schema_cache->get(kId)->created_at, stored);
    EXPECT_EQ(state->ai_schema_cache->get(kId)->tables[0].name, "old");
}

TEST(AiSchemaCache, InvalidationDropsOnlyThatConnection) {
    auto state = AppState::create();
    CountingLoader loader;
    get_cached_ai_schema(*state, kId, loader.fn());
    get_cached_ai_schema(*state, kOther, loader.fn());
    invalidate_ai_schema_cache(*state, kId);
    invalidate_ai_schema_cache(*state, kId);  // no entry: nothing happens
    EXPECT_FALSE(state->ai_schema_cache->contains(kId));
    EXPECT_TRUE(state->ai_schema_cache->contains(kOther));
    get_cached_ai_schema(*state, kId, loader.fn());
    // Two first loads plus the reload of the dropped connection make 3.
    EXPECT_EQ(*loader.calls, 3);
}

TEST(AiSchemaCache, ALoadBegunBeforeAnInvalidationIsNotStored) {
    auto state = AppState::create();
    // Two signals fix the order without sleeping: loading reports that the loader is running, and
    // release lets it finish.
    std::promise<void> loading, release;
    auto released = release.get_future().share();
    auto slow = [&](const ConnectionManager&, const Uuid&) {
        loading.set_value();
        released.wait();
        return one_table("before");
    };
    // The async policy is required: a deferred call would not start until call.get(), and the wait
    // below would block forever.
    auto call = std::async(std::launch::async, [&] { return get_cached_ai_schema(*state, kId, slow); });
    // Once this returns the load is under way, so the invalidation below is certain to fall inside
    // it.
    loading.get_future().wait();
    // The cache is not locked during the load: other connections and invalidations go on.
    CountingLoader other;
    // If the lock were held across a load, this call would hang, as the slow loader waits for a
    // release that comes later.
    get_cached_ai_schema(*state, kOther, other.fn());
    invalidate_ai_schema_cache(*state, kId);
    release.set_value();
    // The caller still gets what it loaded, but the cache does not keep it.
    EXPECT_EQ(call.get()[0].name, "before");
    EXPECT_FALSE(state->ai_schema_cache->contains(kId));
    CountingLoader after;
    after.name = "after";
    EXPECT_EQ(get_cached_ai_schema(*state, kId, after.fn())[0].name, "after");
    // One call proves that nothing was left in the cache, and the entry found next shows that a
    // load begun after the invalidation is stored again.
    EXPECT_EQ(*after.calls, 1);
    EXPECT_TRUE(state->ai_schema_cache->contains(kId));
}

TEST(AiSchemaCache, TwoLoadsBothStoreAndTheLastRemains) {
    auto state = AppState::create();
    CountingLoader a, b;
    a.name = "a";
    b.name = "b";
    auto la = state->ai_schema_cache->lookup(kId, steady_clock::now());
    // Both lookups come before either store, which imitates two overlapping loads without threads.
    auto lb = state->ai_schema_cache->lookup(kId, steady_clock::now());
    EXPECT_FALSE(la.tables);
    EXPECT_TRUE(state->ai_schema_cache->store_if_current(kId, la.generation, one_table("a")));
    // This generation was taken before the first store and is still accepted: storing an entry
    // does not outdate other loads, unlike an invalidation.
    EXPECT_TRUE(state->ai_schema_cache->store_if_current(kId, lb.generation, one_table("b")));
    EXPECT_EQ(state->ai_schema_cache->get(kId)->tables[0].name, "b");
}

}  // namespace
}  // namespace tavrino
