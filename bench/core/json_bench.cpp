// Encoding cost of the JSON every answer goes through.
#include <benchmark/benchmark.h>

#include "core/json_writer.hpp"
#include "service/envelope.hpp"

namespace {

void BM_EscapeAsciiText(benchmark::State& state) {
    std::string text(4096, 'a');
    // Every 64th byte becomes a quote, so 64 of the 4096 bytes need escaping and the rest are
    // plain ASCII.
    for (size_t i = 0; i < text.size(); i += 64) text[i] = '"';
    for (auto _ : state) {
        std::string out;
        lumo::core::appendJsonString(out, text);
        benchmark::DoNotOptimize(out);
    }
    // Throughput is counted on the input size, not on the longer escaped output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EscapeAsciiText);

void BM_EscapeUtf8Text(benchmark::State& state) {
    std::string text;
    while (text.size() < 4096) text += "Привет, <мир> & \xe2\x80\xa8 ";
    for (auto _ : state) {
        std::string out;
        lumo::core::appendJsonString(out, text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EscapeUtf8Text);

void BM_EnvelopeWithProcessResult(benchmark::State& state) {
    lumo::service::ProcessPageResponse p;
    p.message = "Saved";
    // The twenty items P1_ITEM_0 to P1_ITEM_19 are built once, outside the timed loop.
    for (int i = 0; i < 20; ++i) p.items["P1_ITEM_" + std::to_string(i)] = "value " + std::to_string(i);
    for (auto _ : state) {
        lumo::service::ServiceResponse r;
        // Each iteration encodes the payload and then the envelope that carries it, so both passes
        // are timed.
        r.data = lumo::service::encode(p);
        benchmark::DoNotOptimize(lumo::service::encode(r));
    }
}
BENCHMARK(BM_EnvelopeWithProcessResult);

}  // namespace
