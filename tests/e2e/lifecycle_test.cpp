// The operation table as a host sees it: defaults, blocks, commands.
#include <algorithm>

#include "e2e/song_fixture.h"

namespace kestrafon::testing {
namespace {

TEST_F(Song, DescriptionThroughGetInfo) {
  const KfMachineInfo& info = Library().Info();
  EXPECT_EQ(info.globalParameterCount, 28);
  EXPECT_EQ(info.trackParameterCount, 2);
  // Compares addresses: a second call to Info must hand back the same object, not an equal copy.
  EXPECT_EQ(&info, &Library().Info());
  // The layout a host derives from the kinds covers the 34-byte block.
  const auto layout = emulator::GlobalLayout(info);
  EXPECT_EQ(layout.back().offset + layout.back().width, KF_GLOBAL_VALUES_SIZE);
  EXPECT_EQ(layout[ParameterIndexByName("release")].offset, 13);
}

TEST_F(Song, DefaultPositionsGiveTheirResults) {
  Start();
  KfMachine* m = host->Machine();
  const KfMachineOps* ops = m->ops;
  EXPECT_FALSE(ops->op4(m, 1, 2, 3, 4));
  ops->op6(m, 7);
  ops->op7(m);
  ops->op10(m, 1);
  EXPECT_FALSE(ops->op11(m, 1));
  ops->op13(m, 1);
  EXPECT_EQ(ops->op15(m), nullptr);
  EXPECT_FALSE(ops->op16(m, 1, 2, 3));
  ops->op17(m);
  EXPECT_EQ(ops->op18(m, 5), -1);
  EXPECT_EQ(m->globalValues + 0, m->globalValues);
  EXPECT_EQ(*m->attributeValue, 0);
}

TEST_F(Song, IdleMachineGivesSilenceAndFalse) {
  Start();
  // The block is filled with 1.0 so that a render which returned without writing zeros would fail
  // the check below.
  std::vector<float> block(256, 1.0f);
  EXPECT_FALSE(host->RenderBlock(block.data(), 256));
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float x) { return x == 0.0f; }));
}

TEST_F(Song, EmptyBlockChangesNothingButReportsSoundingVoices) {
  Start();
  host->SetTrack(0, 0x5A);
  // The tick starts the note before the empty block is asked for; with no sounding voice the call
  // would return false, as on the idle machine.
  Ticks(1);
  float untouched = 7.0f;
  EXPECT_TRUE(host->RenderBlock(&untouched, 0));
  EXPECT_EQ(untouched, 7.0f);
}

TEST_F(Song, CommandsOtherThanResetLeaveTheSoundAlone) {
  std::vector<float> plain;
  // The run with -1 must come first: it sends no command, and its audio becomes the reference for
  // the others. That run compares equal to itself.
  for (int command : {-1, 0, 2, 99}) {
    Start();
    // Start builds a new host but keeps the samples collected so far, so each run has to empty
    // them itself.
    out.clear();
    host->SetTrack(0, 0x5A);
    Ticks(1);
    if (command >= 0) host->RunCommand(command);  // 0: the About box, a no-op here
    Ticks(2);
    if (command == -1) plain = out;
    EXPECT_EQ(out, plain) << "command " << command;
  }
}

}  // namespace
}  // namespace kestrafon::testing
