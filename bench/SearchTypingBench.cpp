// Typing into the search field over a realistic store of 100 000 articles and
// its whole index: each keystroke asks for a new search, one typing interval
// after the one before. Timed from the last keystroke to the first results of
// the whole text (or to its end, when nothing matches). Also reported: how
// many of the earlier searches were still running when those results came,
// the longest an earlier search ran on after the next keystroke, and how many
// batches earlier searches handed over after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RealisticStore.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/SearchManager.h"
#include "store/DataController.h"
#include "support/TempDir.h"

using namespace tallowmere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFeeds = 1'000;
constexpr int kArticlesPerFeed = 100;
constexpr std::chrono::milliseconds kKeystrokeInterval{150};

struct Library {
    test::TempDir folder;
    std::shared_ptr<DataController> controller;
    std::unique_ptr<SearchManager> manager;
};

Library& library() {
    static Library* built = [] {
        dispatch::MainQueue::shared().adoptCurrentThread();
        auto* made = new Library;
        const auto data = made->folder.path() / "Tallowmere";
        made->controller = DataController::open(data / "Tallowmere.sqlite").value();
        bench::RealisticStoreShape shape;
        shape.feeds = kFeeds;
        shape.articlesPerFeed = kArticlesPerFeed;
        bench::fillRealisticStore(*made->controller, shape);
        if (!bench::fillSearchIndex(made->controller, data / "Tallowmere.index")) std::abort();
        made->manager = std::make_unique<SearchManager>(data / "Tallowmere.index", made->controller);
        made->manager->searchQueue().sync([] {});
        return made;
    }();
    return *built;
}

// What one search of the typing did, as seen from its callbacks.
struct Keystroke {
    std::atomic<bool> ended{false};
    Clock::time_point superseded = Clock::time_point::max();
    Clock::time_point end;
    std::atomic<int> lateBatches{0};
};

struct Typing {
    double firstResultsMs = 0;
    int olderStillRunning = 0;
    double longestRunAfterSupersededMs = 0;
    int lateBatches = 0;
    std::size_t firstBatchSize = 0;
};

// Every prefix of the text in turn, as the field reports them.
Typing type(SearchManager& manager, const std::string& text) {
    std::vector<std::unique_ptr<Keystroke>> keys;
    std::promise<std::size_t> firstResults;
    std::atomic<bool> answered{false};
    std::mutex mutex;
    Clock::time_point lastKeystroke;
    for (std::size_t length = 1; length <= text.size(); ++length) {
        const bool last = length == text.size();
        auto key = std::make_unique<Keystroke>();
        Keystroke* self = key.get();
        if (!keys.empty()) {
            std::lock_guard lock(mutex);
            keys.back()->superseded = Clock::now();
        }
        if (last) lastKeystroke = Clock::now();
        keys.push_back(std::move(key));
        manager.search(
            text.substr(0, length),
            [&, self, last](std::vector<graph::ObjectID> ids) {
                if (last && !ids.empty() && !answered.exchange(true)) firstResults.set_value(ids.size());
                std::lock_guard lock(mutex);
                if (!last && Clock::now() > self->superseded) ++self->lateBatches;
            },
            [&, self, last] {
                {
                    std::lock_guard lock(mutex);
                    self->end = Clock::now();
                }
                self->ended = true;
                if (last && !answered.exchange(true)) firstResults.set_value(0);
            });
        if (!last) std::this_thread::sleep_for(kKeystrokeInterval);
    }
    Typing typing;
    typing.firstBatchSize = firstResults.get_future().get();
    typing.firstResultsMs = std::chrono::duration<double, std::milli>(Clock::now() - lastKeystroke).count();
    for (std::size_t index = 0; index + 1 < keys.size(); ++index)
        if (!keys[index]->ended) ++typing.olderStillRunning;
    manager.searchQueue().sync([] {});
    std::lock_guard lock(mutex);
    for (std::size_t index = 0; index + 1 < keys.size(); ++index) {
        const Keystroke& key = *keys[index];
        typing.lateBatches += key.lateBatches;
        const double ranOn = std::chrono::duration<double, std::milli>(key.end - key.superseded).count();
        typing.longestRunAfterSupersededMs = std::max(typing.longestRunAfterSupersededMs, ranOn);
    }
    return typing;
}

const char* const kTexts[] = {"the bro", "bro", "the zebra"};

void BM_SearchAsTyped(benchmark::State& state) {
    Library& built = library();
    const std::string text = kTexts[state.range(0)];
    Typing worst;
    for (auto _ : state) {
        const Typing typing = type(*built.manager, text);
        state.SetIterationTime(typing.firstResultsMs / 1e3);
        worst.firstBatchSize = typing.firstBatchSize;
        worst.olderStillRunning = std::max(worst.olderStillRunning, typing.olderStillRunning);
        worst.longestRunAfterSupersededMs = std::max(worst.longestRunAfterSupersededMs, typing.longestRunAfterSupersededMs);
        worst.lateBatches = std::max(worst.lateBatches, typing.lateBatches);
    }
    state.SetLabel("\"" + text + "\" typed a letter each " + std::to_string(kKeystrokeInterval.count()) + " ms");
    // The worst of the iterations.
    state.counters["first_batch"] = static_cast<double>(worst.firstBatchSize);
    state.counters["older_running"] = worst.olderStillRunning;
    state.counters["older_ran_on_ms"] = worst.longestRunAfterSupersededMs;
    state.counters["older_late_batches"] = worst.lateBatches;
}
BENCHMARK(BM_SearchAsTyped)->DenseRange(0, 2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
