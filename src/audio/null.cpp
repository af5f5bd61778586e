// The null output: decodes to nowhere, keeping only the level statistics.
#include <cstdint>

#include "src/audio/audio.h"

namespace {

void null_levels(const lyn_fixed_t *samples, unsigned count, audio_levels &st)
{
    // Most blocks lie within the peak seen so far and change nothing; the
    // block's range finds those cheaply.
    lyn_fixed_t hi, lo;
    lyn_pcm_range(samples, count, &lo, &hi);
    if (hi < st.peak && int64_t{lo} >= -int64_t{st.peak})
        return;
    for (unsigned i = 0; i < count; ++i) {
        int64_t s = samples[i];
        if (s >= st.peak) {
            st.peak = static_cast<lyn_fixed_t>(s);
            if (s > AUDIO_FULL_SCALE_MAX && s - AUDIO_FULL_SCALE_MAX > st.clip_excess)
                st.clip_excess = static_cast<lyn_fixed_t>(s - AUDIO_FULL_SCALE_MAX);
        } else if (s < -int64_t{st.peak}) {
            // -(-2^31) does not fit; the peak stays at the largest value.
            st.peak = s < -INT32_MAX ? INT32_MAX : static_cast<lyn_fixed_t>(-s);
            int64_t excess = int64_t{AUDIO_FULL_SCALE_MIN} - s;
            if (excess > 0 && excess > st.clip_excess)
                st.clip_excess = excess > INT32_MAX ? INT32_MAX : static_cast<lyn_fixed_t>(excess);
        }
    }
}

}  // namespace

int audio_null(audio_control *control)
{
    audio_error = nullptr;
    if (control->command == AUDIO_CMD_WRITE && control->write.stats) {
        audio_levels st = *control->write.stats;
        if (control->write.left)
            null_levels(control->write.left, control->write.count, st);
        if (control->write.right)
            null_levels(control->write.right, control->write.count, st);
        *control->write.stats = st;
    }
    return 0;
}
