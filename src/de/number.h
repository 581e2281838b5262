// Numbers: one scanner for the RFC 8259 grammar, two finishing steps.
#pragma once

#include <Python.h>

#include <cstdint>

#include "de/collector_pause.h"
#include "de/cursor.h"
#include "errors.h"

namespace merlux::de {

struct NumberText {
    const unsigned char* begin;  // the first byte, '-' included
    std::size_t length;
    bool negative;
    bool integral;  // neither a fraction nor an exponent
    // The digits read as one decimal significand, value = significand * 10^exponent,
    // gathered during the scan so that common numbers need no second pass.
    // `exact` is false when there were more than 19 significant digits (the
    // significand then holds only the first 19) or the exponent was huge.
    std::uint64_t significand;
    std::int64_t exponent;
    bool exact;
};

// Scans one number with the cursor on its '-' or first digit. On success the
// cursor stands on the first byte after the number; on failure where the
// failure is reported (false, with the kind set).
bool scan_number(InputCursor& cursor, NumberText* text, Failure* failure) noexcept;

// Correctly rounded decimal-to-binary64 of a scanned, non-integral text.
// False when the magnitude rounds beyond the largest finite double; a value
// below the smallest subnormal gives a zero of the text's sign.
bool decimal_to_double(const NumberText& text, double* value) noexcept;

// Builds the int or float: a new reference, or null with the failure set.
// `collector` is lifted around the interpreter's conversion of long digit
// strings, which may run Python code.
PyObject* parse_number(InputCursor& cursor, Failure* failure, CollectorPause& collector) noexcept;

// Checks a number without building it: integers of any length pass unread.
bool validate_number(InputCursor& cursor, Failure* failure) noexcept;

}  // namespace merlux::de
