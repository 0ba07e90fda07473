// The render loop's pacing: frames at the display's rate while anything changes on screen or
// input arrives, a wait for events with a slow tick once the picture is still; and the digest
// that tells a changed frame from a repeated one.

#include "frame_pacer.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

using corvane::ui::FramePacer;

TEST(FramePacer, RestsUntilTheNextRefreshWhileThingsChangeAndWaitsForEventsOnceStill)
{
    struct Step
    {
        const char *what;
        double frame_start, now;
        bool changed;
        bool input_before; // input ended the rest before this frame, at frame_start
        bool until_event;
        double seconds;
    };
    // 50 Hz: 20 ms frames; still for 0.5 s after a change, 0.25 s after input; 0.25 s tick.
    const Step steps[] = {
        {"a changed frame: the rest of its 20 ms", 0.000, 0.005, true, false, false, 0.015},
        {"still, within half a second of the change", 0.020, 0.030, false, false, false, 0.010},
        {"a frame longer than the period: no rest", 0.040, 0.075, false, false, false, 0.0},
        {"still, half a second on: wait for events", 0.600, 0.601, false, false, true, 0.25},
        {"and again", 0.851, 0.852, false, false, true, 0.25},
        {"input woke it: the display's rate again", 1.000, 1.004, false, true, false, 0.016},
        {"a quarter second after the input", 1.300, 1.301, false, false, true, 0.25},
        {"a change at the tick: the display's rate", 1.551, 1.560, true, false, false, 0.011},
    };
    FramePacer pacer(50, 0.25, 0.5, 0.25);
    EXPECT_DOUBLE_EQ(pacer.framePeriod(), 0.02);
    for (const Step &s : steps)
    {
        SCOPED_TRACE(s.what);
        if (s.input_before)
            pacer.inputAt(s.frame_start);
        const FramePacer::Rest rest = pacer.afterFrame(s.frame_start, s.now, s.changed);
        EXPECT_EQ(rest.until_event, s.until_event);
        EXPECT_NEAR(rest.seconds, s.seconds, 1e-9);
    }
}

TEST(FramePacer, AnUnknownRefreshRateCountsAsSixtyHertz)
{
    for (double hz : {0.0, -1.0, 5000.0})
        EXPECT_DOUBLE_EQ(FramePacer(hz).framePeriod(), 1.0 / 60) << hz;
    EXPECT_DOUBLE_EQ(FramePacer(144).framePeriod(), 1.0 / 144);
    // Nothing is assumed before the first frame: a still one rests at once.
    FramePacer fresh(60);
    EXPECT_TRUE(fresh.afterFrame(0, 0.001, false).until_event);
    EXPECT_FALSE(fresh.afterFrame(0, 0.001, true).until_event);
}

TEST(FramePacer, TheDigestTellsAChangedFrameFromARepeatedOne)
{
    test_ui::BareContext ctx;
    auto digestOf = [&](float x, const char *text, ImTextureID texture) {
        uint64_t digest = 0;
        ctx.frame([&]() {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("still");
            ImGui::SetCursorPosX(x);
            ImGui::TextUnformatted(text);
            ImGui::Image(texture, ImVec2(16, 16));
            ImGui::End();
        });
        digest = corvane::ui::drawDataDigest(ImGui::GetDrawData());
        return digest;
    };
    ImTextureID one = (ImTextureID)(intptr_t)1, two = (ImTextureID)(intptr_t)2;
    digestOf(20, "Welcome", one); // the window sizes itself in its first frames
    digestOf(20, "Welcome", one);
    const uint64_t base = digestOf(20, "Welcome", one);
    EXPECT_EQ(digestOf(20, "Welcome", one), base) << "the same picture";
    EXPECT_NE(digestOf(21, "Welcome", one), base) << "moved by one unit";
    EXPECT_NE(digestOf(20, "Welcomf", one), base) << "one letter";
    EXPECT_NE(digestOf(20, "Welcome", two), base) << "another texture";
    EXPECT_EQ(digestOf(20, "Welcome", one), base);
    EXPECT_EQ(corvane::ui::drawDataDigest(nullptr), corvane::ui::drawDataDigest(nullptr));
}
