// Slides: the top speed grows with the distance, the step speeds up to it
// and brakes over the distance it took, and every slide ends exactly on
// its target in a bounded number of ticks.
#include "desktop/slide_motion.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(slide_motion, speeds_brakes_and_ends_on_target)
{
    struct row {
        int32_t start, target;
        float top_speed, accel; // accel: the first tick's speed
    } rows[] = {
        {0, 400, 37.5f, 7.03125f}, {400, 0, 37.5f, 7.03125f}, {0, 2, 0.5f, 0.5f},
        {10, 9, 0.5f, 0.5f},       {700, 449, 23.4375f, 4.39453125f}, {388, 449, 5.625f, 1.0546875f},
    };
    for (const row &r : rows) {
        slide_motion m;
        slide_init(m, r.start, r.target);
        EXPECT_FLOAT_EQ(m.top_speed, r.top_speed) << r.start << "->" << r.target;
        int ticks = 0;
        float last = m.position, peak = 0;
        bool braked = false;
        while (!slide_arrived(m) && ticks < 1000) {
            slide_step(m);
            if (ticks == 0)
                EXPECT_FLOAT_EQ(m.speed, r.accel) << r.start << "->" << r.target;
            // Never past the target, never backwards.
            EXPECT_GE((m.position - last) * m.direction, 0.0f);
            EXPECT_LE((m.position - float(r.target)) * m.direction, 0.0f);
            braked = braked || m.speed < peak;
            peak = m.speed > peak ? m.speed : peak;
            last = m.position;
            ++ticks;
        }
        EXPECT_TRUE(slide_arrived(m)) << r.start << "->" << r.target;
        EXPECT_EQ(slide_at(m), r.target);
        EXPECT_LE(peak, r.top_speed);
        if (std::abs(r.target - r.start) >= 100)
            EXPECT_TRUE(braked) << r.start << "->" << r.target;
        // Arrived: a further tick keeps it there.
        slide_step(m);
        EXPECT_EQ(slide_at(m), r.target);
    }
}
