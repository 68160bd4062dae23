#include "tools/commands/midi_choice.h"

#include <cstdio>

#include "tools/songs/midi_survey.h"

namespace kestrafon::commands {

void CheckSongOptions(const std::string& input, const songs::Song& song,
                      const std::vector<CLI::Option*>& midiOnly, int32_t tracks) {
  for (const CLI::Option* option : midiOnly) {
    if (option->count() > 0) {
      throw CommandError(option->get_name() + " is for MIDI files; " + input + " is a song");
    }
  }
  // A track count of zero means the option was not given, and then any width passes.
  if (tracks > 0 && song.widestRow > tracks) {
    throw CommandError(input + ":" + std::to_string(song.widestRowLine) + ": the row has " +
                       std::to_string(song.widestRow) + " track cells, more than --tracks " +
                       std::to_string(tracks));
  }
}

uint16_t ChooseMidiChannels(const std::string& input, songs::MidiFile& midi, uint16_t requested, bool chosen,
                            bool machinePitch, std::string* remark) {
  const songs::MidiSurvey survey = songs::SurveyMidi(midi);
  uint16_t leftOut = 0;
  const uint16_t channels = songs::ChooseChannels(survey, requested, chosen, &leftOut);
  if (survey.used == 0) throw CommandError(input + " holds no note");
  if (!(survey.used & channels)) {
    const bool one = (channels & (channels - 1)) == 0;  // a single channel chosen
    const bool oneUsed = (survey.used & (survey.used - 1)) == 0;
    std::string message = input + ": " +
                          (!chosen ? "the channels chosen hold"
                           : one   ? "channel " + songs::ChannelList(channels) + " holds"
                                   : "channels " + songs::ChannelList(channels) + " hold") +
                          " no note; the file's notes are on " + (oneUsed ? "channel " : "channels ") +
                          songs::ChannelList(survey.used);
    if (leftOut) message += " (10 holds General MIDI drums, left out unless --channels names it)";
    throw CommandError(message);
  }
  if (leftOut) {
    const songs::ChannelSurvey& drums = survey.channels[songs::kDrumChannel];
    *remark = "channel 10 left out: it holds General MIDI drums (" + std::to_string(drums.noteOns) +
              (drums.noteOns == 1 ? " note" : " notes") + "); --channels all plays it";
  }
  if (!machinePitch) {
    songs::ToConcertPitch(midi);
  }
  return channels;
}

void PrintRemarks(const std::string& remark, const std::vector<BandChannel>& channels,
                  const std::vector<int64_t>& droppedBy, const std::vector<int32_t>& mostBusy, bool midiFile,
                  std::FILE* to) {
  if (!remark.empty()) std::fprintf(to, "%s\n", remark.c_str());
  int64_t dropped = droppedBy.empty() ? -1 : 0;
  for (int64_t d : droppedBy) dropped = d < 0 || dropped < 0 ? -1 : dropped + d;
  for (size_t i = 0; i < channels.size(); ++i) {
    const BandChannel& c = channels[i];
    const int64_t d = i < droppedBy.size() ? droppedBy[i] : -1;
    const int32_t busy = i < mostBusy.size() ? mostBusy[i] : -1;
    std::fprintf(to, "  channel %2d  %-52s %7lld note%s", c.channel + 1, c.patch.c_str(),
                 static_cast<long long>(c.noteOns), c.noteOns == 1 ? "" : "s");
    if (busy >= 0) std::fprintf(to, ", at most %d voice%s at once", busy, busy == 1 ? "" : "s");
    if (d >= 0) std::fprintf(to, ", %lld dropped", static_cast<long long>(d));
    std::fprintf(to, "\n");
  }
  if (dropped > 0) {
    std::fprintf(to, "%lld note-ons found all eight voices busy and were dropped\n", static_cast<long long>(dropped));
  } else if (dropped == 0 && midiFile) {
    std::fprintf(to, "every note-on found a free voice\n");
  } else if (dropped < 0) {
    std::fprintf(to, "dropped note-ons: not known for this build (the native build counts them)\n");
  }
}

}  // namespace kestrafon::commands
