// One axis of a window slide: it speeds up by a fixed step per tick up to a
// top speed that grows with the distance, and brakes over the distance it
// took to speed up, ending exactly on the target. Pure arithmetic in 32-bit
// floats.
#pragma once

#include <cstdint>

struct slide_motion {
    int32_t start = 0, target = 0;
    float position = 0, direction = 1, top_speed = 0, speed = 0, braking = 0;
    float tick = 20.0f, span = 320.0f;
};

void slide_init(slide_motion &m, int32_t start, int32_t target);
// One 20 ms tick.
void slide_step(slide_motion &m);
// The position truncated toward zero.
inline int32_t slide_at(const slide_motion &m)
{
    return int32_t(m.position);
}
inline bool slide_arrived(const slide_motion &m)
{
    return m.position == float(m.target);
}
