// A float value as JSON number text.
#pragma once

#include <cmath>

#include "errors.h"
#include "ser/float_format.h"
#include "ser/output_buffer.h"

namespace merlux::ser {

// Appends the shortest round-trip text of a finite double with one
// reservation of kMaxFloatText bytes; JSON has no form for infinities and NaN.
[[nodiscard]] inline CapturedError write_float(OutputBuffer& output, double value) {
    if (!std::isfinite(value)) return non_finite_float_error();
    if (!output.reserve(kMaxFloatText)) return out_of_memory();
    output.advance(format_finite_double(value, reinterpret_cast<char*>(output.writable())));
    return CapturedError();
}

}  // namespace merlux::ser
