// The ways the picture preparation's loops run, all with the same results: plain C++, SSE2 (four
// 32-bit lanes), AVX2 (eight) and AVX-512 with its byte and word operations (sixteen; the colour
// converter's and the scaler's horizontal pass: the other loops run their AVX2 form in its
// place). Each class takes the best
// one the processor test allows when it is set up; tests and benchmarks may pick another to hold
// the forms to one another.
#pragma once

enum class VectorForm { Plain, Sse2, Avx2, Avx512 };

// The widest form the processor test allows: the plain one under the plain-kernels override, as
// for the codec's kernels.
VectorForm BestVectorForm();

// The form if this processor has it, else the widest it has below it, whatever the override.
VectorForm VectorFormHere(VectorForm wanted);

// The form, or `widest` where it is wider: for a class whose forms end there.
constexpr VectorForm AtMost(VectorForm form, VectorForm widest)
{
    return form < widest ? form : widest;
}
