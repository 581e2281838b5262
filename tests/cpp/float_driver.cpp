// Test driver for the float formatter, built without Python by
// tests/test_floats.py.
//
//   float_driver text       one double per input line (16 hex digits of its bits),
//                           prints its text per line ("!" for a non-finite one)
//   float_driver fallback   the same, with every digit generation by Schubfach
//   float_driver compare    for every normal input with a non-zero fraction,
//                           compares the fast path's digits with Schubfach's;
//                           prints "compared N decided D mismatches M" and one
//                           line per mismatch
//
// After the mode, --raw reads the inputs as 8-byte patterns in the machine's
// byte order instead of hex lines, and SEED COUNT takes COUNT random bit
// patterns (splitmix64 from SEED) instead of standard input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ser/float/digits.h"
#include "ser/float/format.h"
#include "ser/float/schubfach.h"

namespace {

using namespace merlux::ser;

std::vector<std::uint64_t> read_inputs(bool raw) {
    std::string data;
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) data.append(chunk, got);
    std::vector<std::uint64_t> inputs;
    if (raw) {
        inputs.resize(data.size() / 8);
        std::memcpy(inputs.data(), data.data(), inputs.size() * 8);
        return inputs;
    }
    const char* p = data.c_str();
    while (*p != '\0') {
        char* end;
        const std::uint64_t bits = std::strtoull(p, &end, 16);
        if (end == p) {
            ++p;
            continue;
        }
        inputs.push_back(bits);
        p = end;
    }
    return inputs;
}

std::vector<std::uint64_t> random_inputs(std::uint64_t seed, std::size_t count) {
    std::vector<std::uint64_t> inputs(count);
    for (auto& bits : inputs) {
        seed += 0x9E3779B97F4A7C15u;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        bits = z ^ (z >> 31);
    }
    return inputs;
}

bool finite(std::uint64_t bits) { return ((bits >> 52) & 0x7FF) != 0x7FF; }

int print_texts(const std::vector<std::uint64_t>& inputs, bool fallback) {
    std::string out;
    out.reserve(inputs.size() * 24);
    char text[kMaxFloatText];
    for (const std::uint64_t bits : inputs) {
        if (!finite(bits)) {
            out += "!\n";
            continue;
        }
        std::size_t length;
        if (fallback && (bits << 1) != 0) {
            length = format_decimal((bits >> 63) != 0, decimal_digits_without_fast_path(bits), text);
        } else {
            double value;
            std::memcpy(&value, &bits, sizeof value);
            length = format_finite_double(value, text);
        }
        if (length > kMaxFloatText) return 2;
        out.append(text, length);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int compare_paths(const std::vector<std::uint64_t>& inputs) {
    std::size_t compared = 0, decided = 0, mismatches = 0;
    std::string report;
    for (const std::uint64_t bits : inputs) {
        const std::uint64_t fraction = bits & kFractionMask;
        const int biased = static_cast<int>((bits >> 52) & 0x7FF);
        if (biased == 0 || biased == 0x7FF || fraction == 0) continue;
        ++compared;
        DecimalDigits fast;
        if (!fast_digits(fraction, biased, &fast)) continue;
        ++decided;
        const DecimalDigits exact = shortest_digits(fraction | kHiddenBit, biased - kExponentBias, true);
        if (fast.significand != exact.significand || fast.exponent != exact.exponent) {
            ++mismatches;
            char line[160];
            std::snprintf(line, sizeof line, "mismatch %016llx fast %llue%d fallback %llue%d\n",
                          static_cast<unsigned long long>(bits),
                          static_cast<unsigned long long>(fast.significand), fast.exponent,
                          static_cast<unsigned long long>(exact.significand), exact.exponent);
            report += line;
        }
    }
    std::printf("compared %zu decided %zu mismatches %zu\n%s", compared, decided, mismatches,
                report.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool raw = argc == 3 && std::strcmp(argv[2], "--raw") == 0;
    if (argc != 2 && argc != 4 && !raw) {
        std::fprintf(stderr, "usage: float_driver text|fallback|compare [--raw | SEED COUNT]\n");
        return 2;
    }
    const std::vector<std::uint64_t> inputs =
        argc == 4 ? random_inputs(std::strtoull(argv[2], nullptr, 10),
                                  static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10)))
                  : read_inputs(raw);
    const std::string mode = argv[1];
    if (mode == "text") return print_texts(inputs, false);
    if (mode == "fallback") return print_texts(inputs, true);
    if (mode == "compare") return compare_paths(inputs);
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
