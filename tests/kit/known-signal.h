/*
 * The known signal the capture kit feeds to its capture device: mono s16 at
 * 22050 Hz, white pseudo-random samples at moderate amplitude.
 *
 * Sample i is a hash of i, so any sample can be computed on its own and a
 * test can compare captured data against the signal from any starting point.
 * Every run of TAV_KIT_SIGNAL_KEY consecutive samples occurs only once in a
 * period (checked over the whole period: already runs of 3 are unique), so
 * finding where the first few captured samples sit in the signal gives the
 * one offset of the whole capture. Being white, the signal also correlates
 * with itself only at lag 0, which makes the delay of an echo unambiguous.
 *
 * The signal repeats every TAV_KIT_SIGNAL_PERIOD samples (about 47.6 s), which
 * bounds the search for an offset; a feeder that runs for hours just wraps.
 */
#ifndef TAV_KIT_KNOWN_SIGNAL_H
#define TAV_KIT_KNOWN_SIGNAL_H

#include <stdint.h>

#define TAV_KIT_RATE 22050u
#define TAV_KIT_SIGNAL_PERIOD (1u << 20)
#define TAV_KIT_SIGNAL_PEAK 8192 /* samples lie in [-8192, 8191], -12 dBFS */
#define TAV_KIT_SIGNAL_KEY 4u

static inline int16_t tavKitSignalSample(uint32_t index)
{
    uint32_t x = index & (TAV_KIT_SIGNAL_PERIOD - 1u);
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return (int16_t)((int32_t)(x >> 18) - TAV_KIT_SIGNAL_PEAK);
}

#endif
