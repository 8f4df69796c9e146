// Coverage for libFuzzer from g++'s basic-block hooks (-fsanitize-coverage=trace-pc): each hook
// bumps an 8-bit counter picked by its call site, and the counters are handed to libFuzzer as
// an extra coverage map. Our C++ needs g++ (its standard library's std::expected), and
// libFuzzer reads only clang's own instrumentation, so this bridges the two.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 18;
std::uint8_t counters[kSlots];
std::uintptr_t pcs[2 * kSlots];  // (pc, flags) pairs; the slot number stands for the pc

__attribute__((constructor)) void register_counters() {
    for (std::size_t i = 0; i < kSlots; ++i) pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize_address)) void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 18)) & (kSlots - 1)];
}
