#include "simd/byte_scanner.h"

namespace merlux::simd {

std::size_t scan(const unsigned char* bytes, std::size_t length) noexcept {
    return scan_portable(bytes, length);
}

}  // namespace merlux::simd
