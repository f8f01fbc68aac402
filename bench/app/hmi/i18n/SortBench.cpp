// Sorting folder-sized name lists by collation: once through sort keys (each
// key computed once, then bytewise order) and once by comparing UTF-8 names
// with the collator in every step of the sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/hmi/i18n/sort/SortLocale.h"
#include "app/hmi/i18n/sort/StringTools.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

namespace {

using namespace qrn::hmi::i18n::sort;

// The fixed seed gives both benchmarks the same list for the same count, so their times can be
// compared. The order of the random() calls within one name is left to the compiler, so another
// compiler may produce other names.
std::vector<std::string> names(size_t count)
{
    static const char* const words[] = {"Über", "Apfel", "Zucker", "Straße", "Öl", "Baum", "Ärger", "track"};
    std::mt19937 random(42);
    std::vector<std::string> result;
    for (size_t i = 0; i < count; ++i) {
        result.push_back(std::string(words[random() % 8]) + " " + words[random() % 8] + " " +
                         std::to_string(random() % 1000) + ".mp3");
    }
    return result;
}

void BM_SortByKeys(benchmark::State& state)
{
    qrn::hmi::i18n::test::setUpI18nData();
    const std::vector<std::string> input = names(state.range(0));
    for (auto _ : state) {
        // A fresh object each round, so that nothing held in it carries over to the next; its
        // construction is timed too.
        StringTools tools;
        benchmark::DoNotOptimize(tools.sorted("de_DE", input));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortByKeys)->Arg(100)->Arg(1000)->Arg(10000);

void BM_SortByComparison(benchmark::State& state)
{
    qrn::hmi::i18n::test::setUpI18nData();
    const std::vector<std::string> input = names(state.range(0));
    // Created once before the loop, so the timing covers comparisons and not the making of the
    // collator.
    SortCollator::Ref collator = SortLocale::getInstance()->createCollator("de_DE");
    for (auto _ : state) {
        // The sort works in place. Without this copy, which is timed, every round after the first
        // would sort a list already in order.
        std::vector<std::string> list = input;
        std::stable_sort(list.begin(), list.end(), [&collator](const std::string& a, const std::string& b) {
            // ICU functions return at once when handed a failed status, so each comparison starts
            // with a clean one.
            UErrorCode status = U_ZERO_ERROR;
            return collator->m_Collator->compareUTF8(a, b, status) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortByComparison)->Arg(100)->Arg(1000)->Arg(10000);

}

BENCHMARK_MAIN();
