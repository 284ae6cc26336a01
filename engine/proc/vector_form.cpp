#include "engine/proc/vector_form.h"

#include "codec/common/kernels/kernels.h"

namespace
{
// The processor's AVX-512 with byte and word operations, and the system's saving of its
// registers (which the builtin checks too).
bool HasAvx512()
{
#if defined(__SSE2__)
    static const bool has =
        cpuProbeAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
#else
    return false;
#endif
}
} // namespace

VectorForm BestVectorForm()
{
#if defined(__SSE2__)
    if (cpuHasAvx2()) return HasAvx512() ? VectorForm::Avx512 : VectorForm::Avx2;
    if (cpuHasMmx()) return VectorForm::Sse2;
#endif
    return VectorForm::Plain;
}

VectorForm VectorFormHere(VectorForm wanted)
{
#if defined(__SSE2__)
    if (wanted == VectorForm::Avx512 && !HasAvx512()) wanted = VectorForm::Avx2;
    return wanted == VectorForm::Avx2 && !cpuProbeAvx2() ? VectorForm::Sse2 : wanted;
#else
    (void)wanted;
    return VectorForm::Plain;
#endif
}
