// Filter chain over the subband samples of each decoded frame, and the
// gain, mono and fade-in filters.
#include "src/filter.h"

#include <cstdint>
#include <cstdlib>

#include "src/player.h"

filter_node *filter_init(filter_node *node, filter_func_t handler, void *context, filter_node *next)
{
    node->flags = 0;
    node->handler = handler;
    node->context = context;
    node->next = next;
    return node;
}

filter_node *filter_new(filter_func_t handler, void *context, filter_node *next)
{
    auto *node = static_cast<filter_node *>(std::malloc(sizeof(filter_node)));
    if (!node)
        return nullptr;
    filter_init(node, handler, context, next);
    node->flags = FILTER_OWNED;
    return node;
}

void filter_free(filter_node *chain)
{
    while (chain) {
        filter_node *next = chain->next;
        if (chain->flags & FILTER_OWNED)
            std::free(chain);
        else
            chain->next = nullptr;
        chain = next;
    }
}

lyn_flow filter_run(filter_node *chain, lyn_frame *frame)
{
    for (; chain; chain = chain->next) {
        lyn_flow result = chain->handler(chain->context, frame);
        if (result != LYN_FLOW_PROCEED)
            return result;
    }
    return LYN_FLOW_PROCEED;
}

lyn_flow gain_filter(void *context, lyn_frame *frame)
{
    const lyn_fixed_t gain = *static_cast<const lyn_fixed_t *>(context);
    if (gain == LYN_FIXED_ONE)
        return LYN_FLOW_PROCEED;

    const int channels = static_cast<int>(lyn_header_channels(&frame->hdr));
    const int slots = static_cast<int>(lyn_frame_slots(&frame->hdr));
    for (int ch = 0; ch < channels; ++ch)
        for (int s = 0; s < slots; ++s)
            for (lyn_fixed_t &sample : frame->sb_samples[ch][s])
                sample = lyn_f_mul_trunc_sat(sample, gain);  // a loud sample stays at the limit
    return LYN_FLOW_PROCEED;
}

lyn_flow mono_filter(void *, lyn_frame *frame)
{
    if (frame->hdr.channel_mode == LYN_MODE_SINGLE)
        return LYN_FLOW_PROCEED;

    const int slots = static_cast<int>(lyn_frame_slots(&frame->hdr));
    for (int s = 0; s < slots; ++s)
        for (int sb = 0; sb < 32; ++sb) {
            lyn_fixed_t &first = frame->sb_samples[0][s][sb];
            first = lyn_add_wrap32(first, frame->sb_samples[1][s][sb]) / 2;
        }
    frame->hdr.channel_mode = LYN_MODE_SINGLE;
    return LYN_FLOW_PROCEED;
}

// Linear fade from silence at the start of each track to full level after
// fade_in_time, one gain step per time slot of 32 samples. It works from
// the track's output time alone, so it keeps no state between frames.
// The track starts at its first sample output: where that lies inside or
// after this frame (a start time, or the encoder's delay with --gapless),
// the slots before it are silenced and the fade begins with it.
lyn_flow fadein_filter(void *context, lyn_frame *frame)
{
    const player *p = static_cast<const player *>(context);
    lyn_timer_t t = p->play_stats.elapsed_output;
    const lyn_timer_t fade = p->fade_in_time;
    const lyn_timer_t d = frame->hdr.frame_time;
    const auto rate = static_cast<lyn_timescale>(frame->hdr.sample_rate);
    if (p->trim.drop_front > 0 && rate > 0) {
        const unsigned divisor = (p->play_flags & PLAY_HALF_RATE) ? 2 : 1;
        lyn_timer_t lead;
        lyn_timer_set(&lead, 0, p->trim.drop_front * divisor, static_cast<uint32_t>(rate));
        lyn_timer_negate(&lead);
        lyn_timer_add(&t, lead);
    }

    if (lyn_timer_compare(t, fade) >= 0)
        return LYN_FLOW_PROCEED;  // the fade is over

    const int slots = static_cast<int>(lyn_frame_slots(&frame->hdr));
    int n = slots;
    lyn_timer_t end = t;
    lyn_timer_add(&end, d);
    if (lyn_timer_compare(fade, end) < 0) {
        // The fade ends inside this frame: scale only the leading slots
        // that lie before its end.
        lyn_timer_t left = t;
        lyn_timer_negate(&left);
        lyn_timer_add(&left, fade);
        const int32_t frame_samples = lyn_timer_count(d, rate);
        if (frame_samples <= 0)
            return LYN_FLOW_PROCEED;
        lyn_timer_t part;
        lyn_timer_set(&part, 0, static_cast<uint32_t>(lyn_timer_count(left, rate)),
                      static_cast<uint32_t>(frame_samples));
        n = static_cast<int>(lyn_timer_fraction(part, static_cast<uint32_t>(slots)));
        if (n > slots)
            n = slots;
    }

    const int32_t total = lyn_timer_count(fade, rate);
    int32_t done = lyn_timer_count(t, rate);
    // A fade shorter than one slot of 32 samples has no step to rise by;
    // treat it like an ended fade and leave the audio alone.
    if (total / 32 <= 0)
        return LYN_FLOW_PROCEED;

    // Slots that begin before the track's first sample are silent.
    const int channels = static_cast<int>(lyn_header_channels(&frame->hdr));
    int first = 0;
    if (done < 0) {
        first = (-done + 31) / 32 < n ? (-done + 31) / 32 : n;
        for (int s = 0; s < first; ++s)
            for (int ch = 0; ch < channels; ++ch)
                for (lyn_fixed_t &sample : frame->sb_samples[ch][s])
                    sample = 0;
        done += 32 * first;
    }

    lyn_timer_t ratio;
    lyn_timer_set(&ratio, 0, static_cast<uint32_t>(done), static_cast<uint32_t>(total));
    auto gain = static_cast<lyn_fixed_t>(lyn_timer_fraction(ratio, 1u << LYN_FRAC_BITS));
    const lyn_fixed_t step = LYN_FIXED_ONE / (total / 32);

    for (int s = first; s < n; ++s) {
        for (int ch = 0; ch < channels; ++ch)
            for (lyn_fixed_t &sample : frame->sb_samples[ch][s])
                sample = lyn_f_mul_trunc(sample, gain);
        gain = lyn_add_wrap32(gain, step);
    }
    return LYN_FLOW_PROCEED;
}
