// Throughput of every kernel this processor can run, on buffers of 4 KiB, 64 KiB and 1 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reversal/block_reversal.hpp"

namespace {

// Times one kernel on one buffer size. Allocation and filling come before the state loop, so only
// the reversal is measured.
void ReverseBuffer(benchmark::State& state, const torvexa::BlockKernel* kernel) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> source(size);
  std::vector<std::uint8_t> destination(size);
  // 131 is odd, so any 256 bytes in a row hold each byte value once: 7, 138, 13 and so on.
  for (std::size_t index = 0; index < size; ++index)
    source[index] = static_cast<std::uint8_t>(index * 131U + 7U);
  for (auto _ : state) {
    torvexa::ReverseBlockWith(*kernel, source.data(), destination.data(), size);
    // Nothing reads the result, so these two calls stop the compiler from dropping the stores as
    // dead.
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  for (const torvexa::BlockKernel* kernel : torvexa::CompiledKernels()) {
    // A kernel this processor cannot run is never registered, so it gets no result line.
    if (!torvexa::CanRun(*kernel)) continue;
    benchmark::RegisterBenchmark((std::string("reverse/") + kernel->name).c_str(), ReverseBuffer, kernel)
        ->Arg(4 << 10)
        ->Arg(64 << 10)
        ->Arg(1 << 20);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
