// What the MIDI sender costs the audio thread (beginBlock and enqueue), and how late past its due
// time an entry reaches the device.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/note_records.h"
#include "midi/backend.h"
#include "midi/midi_out_sender.h"

namespace {

using namespace std::chrono_literals;
using rvl::midi::Backend;
using rvl::midi::MidiOutSender;
using rvl::midi::MidiOutStatus;

constexpr double kRate = 48000.0;
constexpr int kEventsPerBlock = 128; // half the ring

struct Delivery {
    std::atomic<uint64_t> sends{0};
    std::atomic<int64_t> lastSendNs{0};
};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class CountingBackend final : public Backend {
public:
    explicit CountingBackend(Delivery& delivery) : delivery(delivery) {}
    MidiOutStatus open() override { return MidiOutStatus::Active; }
    bool send(uint8_t, uint8_t, uint8_t) override
    {
        delivery.lastSendNs.store(nowNs(), std::memory_order_relaxed);
        delivery.sends.fetch_add(1, std::memory_order_release);
        return true;
    }
    void releaseAll() override {}

private:
    Delivery& delivery;
};

rvl::NoteEvent event(int i)
{
    rvl::NoteRecord record = rvl::kEmptyNoteRecord;
    record.noteId = i + 1;
    record.note = static_cast<int16_t>(40 + (i / 2) % 48); // on, then off of the same note
    record.velocity = 0.7f;
    return rvl::NoteEvent{static_cast<uint8_t>(i % 2 == 0 ? rvl::kNoteOn : rvl::kNoteOff), i, record};
}

void waitForSends(const Delivery& delivery, uint64_t count)
{
    while (delivery.sends.load(std::memory_order_acquire) < count)
        std::this_thread::sleep_for(50us);
}

// One realtime block: the time stamp and 128 note events into the ring.
void BM_BeginBlockAndEnqueue(benchmark::State& state)
{
    Delivery delivery;
    MidiOutSender sender(std::make_unique<CountingBackend>(delivery));
    sender.setEnabled(true);
    rvl::NoteEvent events[kEventsPerBlock];
    for (int i = 0; i < kEventsPerBlock; ++i)
        events[i] = event(i);
    uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t generation = sender.beginBlock(true, kRate);
        for (const auto& e : events)
            sender.enqueue(e, generation);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        sent += kEventsPerBlock; // let the sender thread empty the ring
        waitForSends(delivery, sent);
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerBlock);
}
BENCHMARK(BM_BeginBlockAndEnqueue)->UseManualTime()->Iterations(2000); // each waits a pass for the ring to empty

// The block stamp alone (one steady-clock read).
void BM_BeginBlock(benchmark::State& state)
{
    Delivery delivery;
    MidiOutSender sender(std::make_unique<CountingBackend>(delivery));
    sender.setEnabled(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(sender.beginBlock(true, kRate));
}
BENCHMARK(BM_BeginBlock);

// Events of a block without device output (device out off, or a stale generation).
void BM_EnqueueDropped(benchmark::State& state)
{
    Delivery delivery;
    MidiOutSender sender(std::make_unique<CountingBackend>(delivery));
    const rvl::NoteEvent e = event(0);
    for (auto _ : state)
        sender.enqueue(e, 0);
}
BENCHMARK(BM_EnqueueDropped);

// From an entry's due time to its send; reported as the iteration time.
void BM_DeliveryLateness(benchmark::State& state)
{
    Delivery delivery;
    MidiOutSender sender(std::make_unique<CountingBackend>(delivery));
    sender.setEnabled(true);
    constexpr int32_t kTwoMs = 96; // samples at kRate
    rvl::NoteEvent on = event(0);
    on.sampleOffset = kTwoMs;
    rvl::NoteEvent off = on;
    off.type = rvl::kNoteOff;
    off.sampleOffset = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        const int64_t start = nowNs(); // the block's stamp is taken just after this
        const uint64_t generation = sender.beginBlock(true, kRate);
        sender.enqueue(on, generation);
        waitForSends(delivery, ++sent);
        const int64_t late = delivery.lastSendNs.load(std::memory_order_relaxed) - (start + 2'000'000);
        state.SetIterationTime(static_cast<double>(late > 0 ? late : 0) * 1e-9);
        sender.enqueue(off, sender.beginBlock(true, kRate));
        waitForSends(delivery, ++sent);
    }
}
BENCHMARK(BM_DeliveryLateness)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
