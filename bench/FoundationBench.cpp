// The collections the library keeps its elements in: a Dictionary keyed by identifier and a Set
// of members, at catalogue size (the argument: 10,000 and 100,000). Each case times one whole
// batch: n insertions, n lookups, n removals (in insertion order, in reverse, at random), n
// mixed operations, n set insertions, n membership tests and n set removals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Set.h"

namespace {

using reelkeep::platform::Dictionary;
using reelkeep::platform::Set;
using reelkeep::platform::Value;

// Keys shaped like element identifiers (36 characters), distinct.
std::vector<std::string> keys(std::size_t count) {
    // The shape is 8-4-4-4-12, which makes 36 characters, so the 64-byte buffer has room to spare
    // for the terminating null. The last group is i itself, which alone keeps the keys distinct.
    std::vector<std::string> result;
    result.reserve(count);
    char text[64];
    for (std::size_t i = 0; i < count; ++i) {
        // The multiplication scatters the first group, so that neighbouring keys do not begin
        // alike; the remainder keeps it within eight hex digits. For i = 1 the key is
        // 9E3779B1-0000-4000-8000-000000000001, for i = 2 it begins with 3C6EF363.
        std::snprintf(text, sizeof text, "%08zX-0000-4000-8000-%012zX",
                      i * 2654435761u % 0xFFFFFFFF, i);
        result.emplace_back(text);
    }
    return result;
}

// Gives the positions 0 to count - 1 in the order a case visits them. A word other than "reverse"
// and "random" leaves them ascending, which is how "in-order" works.
std::vector<std::size_t> order(std::size_t count, const char* how) {
    std::vector<std::size_t> result(count);
    std::iota(result.begin(), result.end(), 0);
    if (std::string(how) == "reverse") std::reverse(result.begin(), result.end());
    // The fixed seed gives the same permutation for the same count in each run of one build, so
    // that timings can be compared.
    if (std::string(how) == "random") std::shuffle(result.begin(), result.end(), std::mt19937(7));
    return result;
}

// Stores each key's position as its value. DictionaryInsert times this function; the lookup and
// removal cases use it as untimed preparation.
std::shared_ptr<Dictionary> filled(const std::vector<std::string>& names) {
    auto dictionary = Dictionary::make();
    for (std::size_t i = 0; i < names.size(); ++i)
        dictionary->setValue(Value::integer(static_cast<std::int64_t>(i)), names[i]);
    return dictionary;
}

void DictionaryInsert(benchmark::State& state) {
    const auto names = keys(static_cast<std::size_t>(state.range(0)));
    // The temporary dictionary is released at the end of the statement, so its destruction is
    // timed along with the n insertions.
    for (auto _ : state) benchmark::DoNotOptimize(filled(names));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void DictionaryLookup(benchmark::State& state) {
    const auto names = keys(static_cast<std::size_t>(state.range(0)));
    const auto dictionary = filled(names);
    // Each key is in the dictionary, so this measures hits only; the shuffle keeps the lookups
    // from following the order of insertion.
    const auto at = order(names.size(), "random");
    for (auto _ : state)
        for (const std::size_t i : at) benchmark::DoNotOptimize(dictionary->valueForKey(names[i]));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The order is a template argument so that each order is registered as a benchmark of its own.
// Such an argument must be an object with static storage, not a string literal, hence the named
// arrays below.
template <const char* How>
void DictionaryRemove(benchmark::State& state) {
    const auto names = keys(static_cast<std::size_t>(state.range(0)));
    const auto at = order(names.size(), How);
    for (auto _ : state) {
        // Removal empties the dictionary, so each iteration needs a full one, built while the
        // clock stands still.
        state.PauseTiming();
        auto dictionary = filled(names);
        state.ResumeTiming();
        // Every thousandth removal the order is read, as a listing of the library would.
        for (std::size_t n = 0; n < at.size(); ++n) {
            dictionary->removeValueForKey(names[at[n]]);
            // With 10,000 keys this reads at n = 0, 1000 and so on to 9000, ten times in all. The
            // read follows the removal and needs a key to be left: at the last one 999 remain. A
            // new size must keep that so.
            if (n % 1000 == 0) benchmark::DoNotOptimize(dictionary->begin()->first);
        }
        state.PauseTiming();
        // Released by hand while timing is paused; left to the end of the scope, the destruction
        // would run after the clock has resumed.
        dictionary.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Insertions, lookups and removals interleaved at random over half of the keys at a time.
void DictionaryMixed(benchmark::State& state) {
    const auto names = keys(static_cast<std::size_t>(state.range(0)));
    std::mt19937 random(11);
    // Needs at least one key, since size() - 1 would wrap round at zero. Keys are drawn with
    // repetition, so a step may set a key already present, or look up or remove one that is
    // absent.
    std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
    std::uniform_int_distribution<int> what(0, 2);
    std::vector<std::pair<int, std::size_t>> steps(names.size());
    // The steps are drawn before the timed loop, so that random numbers cost nothing there and
    // each iteration replays the same sequence.
    for (auto& step : steps) step = {what(random), pick(random)};
    for (auto _ : state) {
        auto dictionary = Dictionary::make();
        for (const auto& [kind, i] : steps) {
            if (kind == 0) dictionary->setValue(Value::integer(1), names[i]);
            if (kind == 1) benchmark::DoNotOptimize(dictionary->contains(names[i]));
            if (kind == 2) dictionary->removeValueForKey(names[i]);
        }
        benchmark::DoNotOptimize(dictionary->count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::shared_ptr<Set> members(const std::vector<std::string>& names) {
    auto set = Set::make();
    // Each member is wrapped in a Value here, so SetAdd's figure includes making the Values.
    for (const auto& name : names) set->add(Value(name));
    return set;
}

void SetAdd(benchmark::State& state) {
    const auto names = keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(members(names));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Half of the tests find a member, half do not.
void SetContains(benchmark::State& state) {
    // Twice as many keys as the argument: the first half become members, the second half stay
    // outside.
    const auto names = keys(static_cast<std::size_t>(state.range(0)) * 2);
    const std::vector<std::string> inside(names.begin(), names.begin() + state.range(0));
    const auto set = members(inside);
    const auto at = order(names.size(), "random");
    std::vector<Value> probes;
    // Takes the first n of the 2n shuffled positions, so about half the probes are members, mixed
    // with the others. At 10,000 that is 10,000 probes out of 20,000 keys, matching the items
    // reported. Making them here keeps the construction of Values out of the timing.
    for (std::size_t n = 0; n < inside.size(); ++n) probes.emplace_back(names[at[n]]);
    for (auto _ : state)
        for (const Value& probe : probes) benchmark::DoNotOptimize(set->contains(probe));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void SetRemove(benchmark::State& state) {
    const auto names = keys(static_cast<std::size_t>(state.range(0)));
    const auto at = order(names.size(), "random");
    for (auto _ : state) {
        state.PauseTiming();
        auto set = members(names);
        state.ResumeTiming();
        // The Value is built within the timed loop, so this figure includes that cost, unlike
        // SetContains.
        for (const std::size_t i : at) set->remove(Value(names[i]));
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr char kInOrder[] = "in-order";
constexpr char kReverse[] = "reverse";
constexpr char kRandom[] = "random";

constexpr std::int64_t kCatalogue = 100'000;

}  // namespace

// Both sizes are run so that growth shows: from 10,000 to 100,000 a linear batch takes about 10
// times as long, a quadratic one about 100 times.
BENCHMARK(DictionaryInsert)->Arg(10'000)->Arg(kCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(DictionaryLookup)->Arg(10'000)->Arg(kCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(DictionaryRemove, kInOrder)
    ->Arg(10'000)
    ->Arg(kCatalogue)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(DictionaryRemove, kReverse)
    ->Arg(10'000)
    ->Arg(kCatalogue)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(DictionaryRemove, kRandom)
    ->Arg(10'000)
    ->Arg(kCatalogue)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DictionaryMixed)->Arg(10'000)->Arg(kCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(SetAdd)->Arg(10'000)->Arg(kCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(SetContains)->Arg(10'000)->Arg(kCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(SetRemove)->Arg(10'000)->Arg(kCatalogue)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
