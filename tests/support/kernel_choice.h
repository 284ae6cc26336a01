// The process-wide kernel choice for the encoders and decoders made while a KernelChoice lives:
// the plain forms, or those the processor test picks (the production path).
#pragma once

#include "codec/common/pixel_kernels.h"

namespace mwktest
{

enum class Kernels { Plain, Processor };

class KernelChoice
{
public:
    explicit KernelChoice(Kernels k) { cpuSetNoMmx(k == Kernels::Plain); }
    ~KernelChoice() { cpuSetNoMmx(false); }
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;
};

// The suffix of a parameterised test's name for a kernel choice.
inline const char* kernelsSuffix(Kernels k)
{
    return k == Kernels::Plain ? "_plain" : "_processor";
}

} // namespace mwktest
