/*
 * Checks how mostConfidentVoice picks one voice from a note list: the index of the highest
 * positive confidence, or -1 when there is none.
 */
#include <limits>

#include <gtest/gtest.h>

#include "plugin/output_parameters.h"

namespace {

rvl::NoteList listOf(std::initializer_list<float> confidences)
{
    rvl::NoteList list;
    for (float c : confidences) {
        rvl::NoteRecord r = rvl::kEmptyNoteRecord;
        // Ids run from 1, while voices are indexed from 0.
        r.noteId = static_cast<int32_t>(list.count + 1);
        r.confidence = c;
        list.append(r);
    }
    return list;
}

TEST(MostConfidentVoice, TiesGoToTheLowerVoice)
{
    EXPECT_EQ(rvl::plugin::mostConfidentVoice(listOf({0.5f, 0.8f, 0.8f})), 1);
    EXPECT_EQ(rvl::plugin::mostConfidentVoice(listOf({0.2f, 0.1f, 0.9f})), 2);
}

TEST(MostConfidentVoice, NoNoteWithPositiveConfidenceShowsNothing)
{
    EXPECT_EQ(rvl::plugin::mostConfidentVoice(listOf({})), -1);
    EXPECT_EQ(rvl::plugin::mostConfidentVoice(listOf({0.0f, -0.5f})), -1);
    // NaN fails every ordered comparison, so it must not block the 0.3 at index 1.
    EXPECT_EQ(rvl::plugin::mostConfidentVoice(listOf({std::numeric_limits<float>::quiet_NaN(), 0.3f})), 1);
}

TEST(MostConfidentVoice, EntriesPastTheCountDoNotCount)
{
    rvl::NoteList list = listOf({0.4f});
    // Slot 5 lies beyond the count of 1, so its higher confidence must be ignored.
    list.notes[5].confidence = 1.0f;
    EXPECT_EQ(rvl::plugin::mostConfidentVoice(list), 0);
}

} // namespace
