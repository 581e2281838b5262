// Numbers: one scanner for the RFC 8259 grammar, two finishing steps.
#pragma once

#include <Python.h>

#include "de/cursor.h"
#include "errors.h"

namespace merlux::de {

struct NumberText {
    const unsigned char* begin;  // the first byte, '-' included
    std::size_t length;
    bool negative;
    bool integral;  // neither a fraction nor an exponent
};

// Scans one number with the cursor on its '-' or first digit. On success the
// cursor stands on the first byte after the number; on failure where the
// failure is reported (false, with the kind set).
bool scan_number(InputCursor& cursor, NumberText* text, DecodeFailure* failure) noexcept;

// Correctly rounded decimal-to-binary64 of a scanned, non-integral text.
// False when the magnitude rounds beyond the largest finite double; a value
// below the smallest subnormal gives a zero of the text's sign.
bool decimal_to_double(const NumberText& text, double* value) noexcept;

// Builds the int or float: a new reference, or null with the failure set.
PyObject* parse_number(InputCursor& cursor, DecodeFailure* failure) noexcept;

// Checks a number without building it: integers of any length pass unread.
bool validate_number(InputCursor& cursor, DecodeFailure* failure) noexcept;

}  // namespace merlux::de
