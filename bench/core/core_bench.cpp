// Micro-benchmarks of the protocol core. The console report goes to standard error; one result
// row per benchmark (nanoseconds per call) goes to standard output for scripts/bench.

#include "crc16.h"
#include "hex_text.h"
#include "reply_decoder.h"
#include "requests.h"
#include "result_row.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

// A poll reply of eight registers: address, function, byte count 16, the registers, the CRC.
std::vector<std::uint8_t> PollReply21() {
    std::vector<std::uint8_t> reply{0x02, 0x03, 0x10};
    // Register r holds 0x7B + r, high byte first, so the values run from 123 to 130. Three leading
    // bytes, sixteen of registers and two of CRC make 21.
    for (std::uint8_t r = 0; r < 8; ++r) {
        reply.push_back(0x00);
        reply.push_back(static_cast<std::uint8_t>(0x7B + r));
    }
    // The CRC covers the 19 bytes before it and is appended low byte first, as Modbus RTU sends
    // it.
    const std::uint16_t crc = qv::Crc16Register(reply);
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    return reply;
}

void BM_Crc16_9ByteFrame(benchmark::State& state) {
    // The address change: nine payload bytes, then the two check bytes.
    std::array<std::uint8_t, 11> frame{0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x07};
    for (auto _ : state) {
        // Letting the address escape makes the compiler presume that the bytes may have changed,
        // so the CRC is computed anew on each turn.
        benchmark::DoNotOptimize(frame.data());
        // The second argument is the payload length less one: 8 for nine bytes here, 255 for the
        // 256 bytes below.
        benchmark::DoNotOptimize(qv::Crc16(frame, 8));
    }
}
BENCHMARK(BM_Crc16_9ByteFrame);

void BM_Crc16_256Bytes(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(qv::Crc16(bytes, bytes.size() - 1));
    }
    // Adds a throughput figure to the console report; the printed row takes only the time per
    // call.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Crc16_256Bytes);

void BM_ReplyDump_21Bytes(benchmark::State& state) {
    // Built before the loop, so that making the reply is not timed.
    const std::vector<std::uint8_t> reply = PollReply21();
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::ReplyDump(reply));
    }
}
BENCHMARK(BM_ReplyDump_21Bytes);

void BM_DecodeReply_Poll21Bytes(benchmark::State& state) {
    const std::vector<std::uint8_t> reply = PollReply21();
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::DecodeReply(qv::recv_mode::kPoll, reply, "0", "."));
    }
}
BENCHMARK(BM_DecodeReply_Poll21Bytes);

// The console report for the reader, and the time per call of each benchmark for the table.
class RowReporter : public benchmark::ConsoleReporter {
public:
    RowReporter() : ConsoleReporter(OO_Tabular) { SetOutputStream(&std::cerr); }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as the mean, and runs that failed, are left out. When a benchmark is
            // repeated under one name, the last run's figure stays.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The adjusted time is per iteration in the run's own unit. A run reported as
                // 0.042 us becomes 0.042 * 1e9 / 1e6 = 42 ns.
                nanos_[run.benchmark_name()] = run.GetAdjustedRealTime() * 1e9 /
                                               benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        // The rows follow the order of this list, not that of the map. The names must match the
        // registered functions, since one that is not found, for example because a filter left it
        // out, gets no row.
        const std::pair<const char*, const char*> names[] = {
            {"BM_Crc16_9ByteFrame", "Crc16, 9-byte payload"},
            {"BM_Crc16_256Bytes", "Crc16, 256 bytes"},
            {"BM_ReplyDump_21Bytes", "ReplyDump, 21-byte reply"},
            {"BM_DecodeReply_Poll21Bytes", "DecodeReply mode 1, 21-byte reply"},
        };
        for (const auto& [name, measure] : names) {
            const auto it = nanos_.find(name);
            if (it != nanos_.end()) {
                qv::bench::PrintRow(
                    {measure, qv::bench::Fixed(it->second, 1) + " ns", "-", "-", "-", "-"});
            }
        }
    }

private:
    std::map<std::string, double> nanos_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so an argument still there is a
    // mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
