// The states machines share: one process-wide object for the exports, one
// object per rate for plugin hosts.
#include "machine/shared_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/machine_fixture.h"

namespace kestrafon {
namespace {

TEST(SharedState, OneObjectPerRateWhileAnyHoldsIt) {
  const std::shared_ptr<SharedState> a = AcquireSharedState(44100);
  const std::shared_ptr<SharedState> b = AcquireSharedState(44100);
  std::shared_ptr<SharedState> c = AcquireSharedState(96000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a.get(), &ProcessSharedState());
  EXPECT_EQ(a->bank.Rate(), 44100);
  EXPECT_EQ(c->bank.Rate(), 96000);
  EXPECT_TRUE(a->bank.built);
  EXPECT_TRUE(c->bank.built);
  // The tables are the process's, whatever the rate.
  EXPECT_EQ(a->bank.sineTable, c->bank.sineTable);
  EXPECT_EQ(a->bank.noizFamily[29], c->bank.noizFamily[29]);

  // Once its last holder lets go a rate's object goes; the next caller at
  // that rate gets a new one.
  const std::weak_ptr<SharedState> gone = c;
  c.reset();
  EXPECT_TRUE(gone.expired());
  const std::shared_ptr<SharedState> d = AcquireSharedState(96000);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->bank.Rate(), 96000);
  EXPECT_TRUE(d->bank.built);
}

// A machine reset leaves a per-rate state's rate as it was; on the
// process-wide state it stores the host's rate, as the exports always did.
TEST(SharedState, ResetStoresTheHostRateOnlyInTheProcessWideState) {
  const std::shared_ptr<SharedState> state = AcquireSharedState(22050);
  ResetSharedState(*state, 48000);
  EXPECT_EQ(state->bank.Rate(), 22050);

  testing::MachineUnderTest t(32000);
  EXPECT_EQ(ProcessSharedState().bank.Rate(), 32000);
  ResetSharedState(ProcessSharedState(), 44100);
  EXPECT_EQ(t.machine->SampleRate(), 44100);
}

TEST(SharedState, MachineOnAPerRateStatePlaysAtThatRateAndWritesItsOwnTexts) {
  std::shared_ptr<SharedState> state = AcquireSharedState(96000);
  const std::weak_ptr<SharedState> watch = state;
  {
    SynthMachine m(nullptr, std::move(state));
    testing::FakeHost host(44100, 5000);  // the host's rate does not move the state's
    m.header.hostTiming = &host.timing;
    m.header.hostServices = &host.services.base;
    m.Initialize();
    EXPECT_EQ(m.SampleRate(), 96000);
    EXPECT_EQ(m.valueText, &m.ownValueText);
    EXPECT_FALSE(watch.expired());  // the machine holds it
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kestrafon
