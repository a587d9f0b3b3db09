// smoke_probe: a fuzz target that makes one fault on demand, so that `scripts/fuzz.sh smoke-check`
// can show which faults fail a smoke run. SORVEX_SMOKE_PROBE_FAULT names the fault: "slow" (1.5 s
// on one input), "crash" (a heap overflow), "leak" or "oom" (one allocation over the limit).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void* volatile s_kept = nullptr;

__attribute__((noinline)) void leak()
{
    s_kept = std::malloc(64);
    s_kept = nullptr;
}

__attribute__((noinline)) void overflow(std::size_t size)
{
    char* volatile bytes = static_cast<char*>(std::malloc(size));
    bytes[size] = 1;
    std::free(bytes);
}

__attribute__((noinline)) void allocateTooMuch()
{
    s_kept = std::malloc(std::size_t{300} << 20);
    std::free(s_kept);
    s_kept = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, std::size_t size)
{
    // libFuzzer's first call has an empty input and is not timed: the faults come with the
    // inputs that it times, a slow one once (the run goes on), the others every time (libFuzzer
    // runs an input again before it reports a leak).
    static bool slept = false;
    if (size == 0)
        return 0;
    const char* fault = std::getenv("SORVEX_SMOKE_PROBE_FAULT");
    const std::string name = fault ? fault : "";
    if (name == "slow" && !slept) {
        slept = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    else if (name == "crash")
        overflow(16);
    else if (name == "leak")
        leak();
    else if (name == "oom")
        allocateTooMuch();
    return 0;
}
