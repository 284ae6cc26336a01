#include "engine/proc/vector_form.h"

#include "codec/common/kernels/kernels.h"

VectorForm BestVectorForm()
{
#if defined(__SSE2__)
    if (cpuHasAvx2()) return VectorForm::Avx2;
    if (cpuHasMmx()) return VectorForm::Sse2;
#endif
    return VectorForm::Plain;
}

VectorForm VectorFormHere(VectorForm wanted)
{
#if defined(__SSE2__)
    return wanted == VectorForm::Avx2 && !cpuProbeAvx2() ? VectorForm::Sse2 : wanted;
#else
    (void)wanted;
    return VectorForm::Plain;
#endif
}
