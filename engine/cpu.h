// Which of the engine's vector code paths this CPU can run.
#pragma once

// True where the AVX2 paths may be used. Safe to call from static
// initialisers (it initialises the compiler's CPU model itself).
inline bool lyn_cpu_has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}
