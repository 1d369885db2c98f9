/*
 * Calls run from the sender through RecordingBackend, which keeps no state of its own, into the
 * BackendLog it shares with the test. One mutex guards the log, since sender and test may use it
 * from different threads. A test sets the answers with setOpenResult and failSendsFrom, waits with
 * waitForSends, and then reads copies of what was logged.
 */
#pragma once
// A backend that logs what the sender asks of it, with the steady-clock time of each call, and
// answers as the test tells it. The log outlives the backend, which the sender owns.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/note_records.h"
#include "midi/backend.h"

namespace rvl::midi::test {

// The three MIDI bytes stay 0 for kinds other than Send.
struct BackendCall {
    enum Kind { Open, Send, ReleaseAll, Destroyed };
    Kind kind;
    uint8_t statusByte = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
    std::chrono::steady_clock::time_point time{};
};

// A send without its time, so that tests can compare against literal lists.
struct Sent {
    uint8_t statusByte;
    uint8_t note;
    uint8_t velocity;

    bool operator==(const Sent& o) const
    {
        return statusByte == o.statusByte && note == o.note && velocity == o.velocity;
    }
};

class BackendLog {
public:
    void setOpenResult(MidiOutStatus status)
    {
        std::lock_guard lock(mutex);
        openResult = status;
    }

    // The send with this index (counting from 0) and every later one fail.
    void failSendsFrom(std::size_t index)
    {
        std::lock_guard lock(mutex);
        firstFailingSend = index;
    }

    std::vector<BackendCall> calls() const
    {
        std::lock_guard lock(mutex);
        return log;
    }

    std::vector<BackendCall::Kind> kinds() const
    {
        std::lock_guard lock(mutex);
        std::vector<BackendCall::Kind> result;
        for (const auto& c : log)
            result.push_back(c.kind);
        return result;
    }

    std::vector<Sent> sends() const
    {
        std::lock_guard lock(mutex);
        std::vector<Sent> result;
        for (const auto& c : log)
            if (c.kind == BackendCall::Send)
                result.push_back({c.statusByte, c.note, c.velocity});
        return result;
    }

    // Returns false if the count is not reached in time. The count covers sends since the log was
    // made, including those answered with failure and those already cleared from the list.
    bool waitForSends(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return sendCount >= count; });
    }

    // Empties the list only: the send count and the set answers stay. After two sends and a clear,
    // waitForSends(3) needs one more send, and failSendsFrom still counts from the first send
    // ever.
    void clear()
    {
        std::lock_guard lock(mutex);
        log.clear();
    }

    MidiOutStatus recordOpen()
    {
        // add() locks the mutex itself and std::mutex is not recursive, so the lock for reading
        // openResult can only be taken afterwards.
        add({BackendCall::Open});
        std::lock_guard lock(mutex);
        return openResult;
    }

    bool recordSend(uint8_t statusByte, uint8_t note, uint8_t velocity)
    {
        std::lock_guard lock(mutex);
        log.push_back({BackendCall::Send, statusByte, note, velocity, std::chrono::steady_clock::now()});
        // Compared before counting, so the index starts at 0: after failSendsFrom(2) the first two
        // sends succeed and the third fails. A failing send is logged all the same.
        const bool ok = sendCount < firstFailingSend;
        ++sendCount;
        changed.notify_all();
        return ok;
    }

    void add(BackendCall call)
    {
        std::lock_guard lock(mutex);
        call.time = std::chrono::steady_clock::now();
        log.push_back(call);
        changed.notify_all();
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<BackendCall> log;
    std::size_t sendCount = 0;
    std::size_t firstFailingSend = std::numeric_limits<std::size_t>::max();
    MidiOutStatus openResult = MidiOutStatus::Active;
};

class RecordingBackend final : public Backend {
public:
    explicit RecordingBackend(std::shared_ptr<BackendLog> log) : log(std::move(log)) {}
    // Logging from the destructor lets a test see when the sender drops its backend; the shared
    // pointer keeps the log alive for that.
    ~RecordingBackend() override { log->add({BackendCall::Destroyed}); }

    MidiOutStatus open() override { return log->recordOpen(); }
    bool send(uint8_t statusByte, uint8_t note, uint8_t velocity) override
    {
        return log->recordSend(statusByte, note, velocity);
    }
    void releaseAll() override { log->add({BackendCall::ReleaseAll}); }

private:
    std::shared_ptr<BackendLog> log;
};

// Builds an event whose pitch equals its note number. The note id is always 1, so events made here
// cannot be told apart by id; fields not set below keep their values from kEmptyNoteRecord.
inline NoteEvent noteEvent(uint8_t type, int note, float velocity = 0.8f, int32_t sampleOffset = 0,
                           uint8_t channel = 0)
{
    NoteRecord record = kEmptyNoteRecord;
    record.noteId = 1;
    record.note = static_cast<int16_t>(note);
    record.pitch = static_cast<float>(note);
    record.velocity = velocity;
    record.channel = channel;
    return NoteEvent{type, sampleOffset, record};
}

} // namespace rvl::midi::test
