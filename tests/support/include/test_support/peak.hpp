#pragma once
// Peak memory of a piece of work, measured in a child process so that the test's own memory
// does not count and work that runs away cannot take the machine's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace test_support {

struct PeakRun {
    bool finished = false;      // the work returned within the deadline and the child exited
    int exit_code = -1;         // what the work returned, or -1
    int signal = 0;             // the signal that ended the child, or 0
    std::uint64_t peak_mb = 0;  // the child's peak resident memory (VmHWM) while it worked
    std::string out;            // what the work wrote through `report`
    std::string describe() const;
};

// Whether memory can be measured this way here: not under a sanitizer, whose own memory use
// (and need of address space) would swamp the figure.
bool peak_measurable();

// Runs `work` in a forked child whose address space is capped at `address_cap_mb` (so that
// work using far too much fails there instead of swapping), and kills it past `deadline`.
// `work` returns the child's exit code and may append text to `report`.
PeakRun run_measured(const std::function<int(std::string& report)>& work, std::uint64_t address_cap_mb = 4096,
                     std::chrono::seconds deadline = std::chrono::seconds(120));

}  // namespace test_support
