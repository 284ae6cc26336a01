// The process-wide kernel choice for the encoders and decoders made while a KernelChoice lives:
// the plain forms, or those the processor test picks (the production path).
#pragma once

#include "codec/common/kernels/pixel_kernels.h"

namespace mwktest
{

enum class Kernels { Plain, Processor };

class KernelChoice
{
public:
    explicit KernelChoice(Kernels k) : forcedPlain_(cpuProbeMmx() && !cpuHasMmx())
    {
        cpuSetNoMmx(k == Kernels::Plain);
    }
    // Back to the choice before, which a run on the plain kernels (MWK_PLAIN_KERNELS) forces.
    ~KernelChoice() { cpuSetNoMmx(forcedPlain_); }
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;

private:
    bool forcedPlain_;
};

// The suffix of a parameterised test's name for a kernel choice.
inline const char* kernelsSuffix(Kernels k)
{
    return k == Kernels::Plain ? "_plain" : "_processor";
}

} // namespace mwktest
