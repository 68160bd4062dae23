// The standard phrases: one of its own for each category, playable by eight
// voices, and ending with room for a release.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/songs/phrases.h"

namespace kestrafon::songs {
namespace {

// Checks the phrases by identity and by range: each category must give a Phrase object of its own,
// and each phrase must be in order, within its limits and playable. Names are matched exactly, so
// an unknown name and a lower-case one both reach the shared default.
TEST(Phrases, EachCategoryHasItsOwnPhraseAndOthersGetTheDefault) {
  std::set<const Phrase*> seen;
  for (std::string_view category : kPresetCategories) seen.insert(&PhraseForCategory(category));
  EXPECT_EQ(seen.size(), std::size(kPresetCategories));
  const Phrase& unknown = PhraseForCategory("Organs");
  EXPECT_EQ(seen.count(&unknown), 0u);
  EXPECT_EQ(&PhraseForCategory("pads"), &unknown);  // the names are exact
}

TEST(Phrases, NotesAreInOrderFitEightVoicesAndEndBeforeThePhrase) {
  constexpr int kVoices = 8;
  constexpr double kReleaseRoomBeats = 2.0;
  std::vector<std::string_view> categories(std::begin(kPresetCategories), std::end(kPresetCategories));
  // A name outside the list brings in the default phrase, which has to keep the same rules.
  categories.push_back("unknown");
  for (std::string_view category : categories) {
    const Phrase& phrase = PhraseForCategory(category);
    SCOPED_TRACE(std::string(category) + ": " + phrase.name);
    ASSERT_FALSE(phrase.notes.empty());
    EXPECT_GT(phrase.bpm, 0.0);
    for (size_t i = 0; i < phrase.notes.size(); ++i) {
      const PhraseNote& note = phrase.notes[i];
      if (i > 0) {
        EXPECT_LE(phrase.notes[i - 1].startBeat, note.startBeat);
      }
      EXPECT_GT(note.lengthBeats, 0.0);
      // A note at beat 12 that lasts 2 beats needs a phrase of at least 16.
      EXPECT_LE(note.startBeat + note.lengthBeats + kReleaseRoomBeats, phrase.lengthBeats);
      EXPECT_GE(note.midiNote, 24);
      EXPECT_LE(note.midiNote, 96);
      EXPECT_GE(note.velocity, 80);
      EXPECT_LE(note.velocity, 127);
      // Counting at the note starts is enough, because the number sounding rises only there. The
      // count includes the note itself, and a note that ends on this beat is already out.
      int sounding = 0;
      for (const PhraseNote& other : phrase.notes)
        if (other.startBeat <= note.startBeat && note.startBeat < other.startBeat + other.lengthBeats)
          ++sounding;
      EXPECT_LE(sounding, kVoices);
    }
  }
}

}  // namespace
}  // namespace kestrafon::songs
