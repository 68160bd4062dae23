#include "machine/shared_state.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/process_mutex.h"

namespace kestrafon {

namespace {

constinit SharedState processState{{}, {}, true};  // before any constructor runs

// Weak references, so a rate's object goes when its last instance does.
struct Registry {
  ProcessMutex lock;
  std::vector<std::pair<int32_t, std::weak_ptr<SharedState>>> entries;  // under lock
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never freed: instances may outlive static destruction
  return *registry;
}

}  // namespace

SharedState& ProcessSharedState() { return processState; }

void ResetSharedState(SharedState& state, int32_t hostSamplesPerSecond) {
  BuildWavetableBank(state.bank, state.rateFromReset ? hostSamplesPerSecond : state.bank.Rate());
}

std::shared_ptr<SharedState> AcquireSharedState(int32_t samplesPerSecond) {
  Registry& registry = TheRegistry();
  const std::lock_guard<ProcessMutex> hold(registry.lock);
  try {
    std::shared_ptr<SharedState> state;
    for (auto& [rate, weak] : registry.entries) {
      if (rate == samplesPerSecond) state = weak.lock();
      if (state) return state;
    }
    std::erase_if(registry.entries, [](const auto& entry) { return entry.second.expired(); });
    state = std::make_shared<SharedState>();
    BuildWavetableBank(state->bank, samplesPerSecond);
    registry.entries.emplace_back(samplesPerSecond, state);
    return state;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace kestrafon
