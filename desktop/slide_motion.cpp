/*
 * Computes one axis of a slide: slide_init sets the top speed from the distance, then each
 * slide_step changes the speed, moves the position and clamps it to the target.
 */
#include "desktop/slide_motion.h"

#include <cmath>
#include <cstdlib>

void slide_init(slide_motion &m, int32_t start, int32_t target)
{
    m = slide_motion();
    m.start = start;
    m.target = target;
    m.position = float(start);
    m.direction = start < target ? 1.0f : -1.0f;
    int32_t d = std::abs(target - start) / 2;
    // For 0 to 400, d is 200 and the top speed 200 * 20 / 106.67 = 37.5; slide_step then
    // accelerates by 7.03125 per tick.
    m.top_speed = float(d) * m.tick / (m.span * 0.33333334f);
    if (m.top_speed < 0.5f)
        m.top_speed = 0.5f;
}

void slide_step(slide_motion &m)
{
    if (int32_t(m.position) == m.target) {
        m.position = float(m.target);
        return;
    }
    float a = 3.0f / m.span * m.tick * m.top_speed;
    if (a < 0.5f)
        a = 0.5f;
    float travelled = float(std::abs(int32_t(m.position - float(m.start))));
    if (float(std::abs(m.target - m.start)) - m.braking > travelled) {
        if (m.speed < m.top_speed) {
            m.speed += a;
            m.braking += m.speed;
            if (m.speed > m.top_speed) {
                // Braking distance counts the capped speed: 42.1875 is cut to 37.5, so 4.6875
                // comes off.
                m.braking -= m.speed - m.top_speed;
                m.speed = m.top_speed;
            }
        }
    } else {
        m.speed -= a;
        m.braking -= m.speed;
    }
    m.position += m.speed * m.direction;
    if (m.speed <= 0 || (m.direction > 0 && m.position > float(m.target)) ||
        (m.direction < 0 && m.position < float(m.target)))
        m.position = float(m.target);
}
