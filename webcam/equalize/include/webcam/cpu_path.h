// The instruction sets the viewer's cores (the equalization, the scaling
// to the canvas) have kernels for, and the one choice of them this CPU
// allows, made once at run time. Each core keeps a portable kernel, which
// every other one is tested against byte for byte.
#pragma once

#include <initializer_list>

namespace webcam {

enum class CpuPath { Portable, Avx2, Avx512, Neon };
constexpr CpuPath kCpuPaths[] = {CpuPath::Portable, CpuPath::Avx2, CpuPath::Avx512, CpuPath::Neon};

inline const char *CpuPathName(CpuPath path)
{
    switch (path) {
    case CpuPath::Portable:
        return "portable";
    case CpuPath::Avx2:
        return "avx2";
    case CpuPath::Avx512:
        return "avx512";
    case CpuPath::Neon:
        return "neon";
    }
    return "?";
}

// Avx512 is AVX-512 F, BW, VL and VBMI (byte permutes); every core with
// VBMI has the others. Neon is every 64-bit ARM core's Advanced SIMD.
inline bool CpuPathAvailable(CpuPath path)
{
    switch (path) {
    case CpuPath::Portable:
        return true;
#if defined(__x86_64__)
    case CpuPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case CpuPath::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
#endif
#if defined(__aarch64__)
    case CpuPath::Neon:
        return true;
#endif
    default:
        return false;
    }
}

inline CpuPath CpuBestPath()
{
    static const CpuPath best = [] {
        for (CpuPath p : {CpuPath::Neon, CpuPath::Avx512, CpuPath::Avx2})
            if (CpuPathAvailable(p))
                return p;
        return CpuPath::Portable;
    }();
    return best;
}

}  // namespace webcam
