// What the audio thread does inside Processor::process, over long sessions in every mode.
//
// This program replaces, for itself only, the global operator new and delete, the malloc family,
// the pthread lock, wait and wake calls, the sleeps, the clock reads, a few system calls and
// __cxa_throw. Each replacement counts the call when it is made on a thread that is inside
// process() and then forwards it to the C library. Shared libraries reach these functions through
// the dynamic linker, so calls from libstdc++ and ONNX Runtime are seen as well; calls that the C
// library makes to itself are not. ONNX Runtime's own calls are counted apart (its API table is
// wrapped), because in offline processing the model runs on the audio thread.

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"
#include "tests/engine/support/percussion_sounds.h"
#include "tools/host/byte_stream.h"

// The replaced operators pair the C library's allocator with itself; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace tally {

enum Kind {
    kNew,          // operator new, any form
    kDelete,       // operator delete of a non-null pointer
    kMalloc,       // malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc
    kFree,         // free of a non-null pointer
    kLock,         // mutex, read-write lock and spin lock acquisition, also tried
    kWait,         // condition-variable and semaphore waits, joins
    kWake,         // condition-variable signals and broadcasts, semaphore posts
    kSleep,        // nanosleep, clock_nanosleep, usleep, sleep, sched_yield
    kClockRead,    // clock_gettime, gettimeofday, time
    kSystem,       // mmap, munmap, mprotect, madvise, read, close, thread creation
    kOutput,       // write, fwrite, fputs, puts
    kThrow,        // __cxa_throw
    kModelRun,     // ONNX Runtime's Run, counted in the model's tally only
    kKindCount
};

constexpr const char* kKindNames[kKindCount] = {"new",   "delete", "malloc", "free",   "lock",  "wait",    "wake",
                                                 "sleep", "clock",  "system", "output", "throw", "model runs"};

struct Tally {
    long counts[kKindCount] = {};

    long operator[](Kind k) const { return counts[k]; }
    void add(const Tally& other)
    {
        for (int k = 0; k < kKindCount; ++k)
            counts[k] += other.counts[k];
    }
    // Everything the audio thread must never do; clock reads are judged on their own.
    long forbidden() const
    {
        long sum = 0;
        for (int k = 0; k < kKindCount; ++k)
            if (k != kClockRead && k != kModelRun)
                sum += counts[k];
        return sum;
    }
    std::string describe() const
    {
        std::string text;
        for (int k = 0; k < kKindCount; ++k) {
            if (!text.empty())
                text += ", ";
            text += std::string(kKindNames[k]) + " " + std::to_string(counts[k]);
        }
        return text;
    }
};

// Plain thread-local pointers: the executable's own TLS needs no allocation to reach.
thread_local Tally* tAudio = nullptr;   // set only while this thread is inside process()
thread_local Tally* tModel = nullptr;   // ONNX Runtime's Run on this thread
thread_local Tally* tTensors = nullptr; // ONNX Runtime's tensor and status calls on this thread
thread_local Tally* tInside = nullptr;  // one of the two while inside ONNX Runtime

inline void note(Kind kind)
{
    Tally* t = tAudio;
    if (t == nullptr)
        return;
    if (tInside != nullptr)
        t = tInside;
    ++t->counts[kind];
}

// The next definition after this program's; cached without a guard, so that resolving it never
// takes the locks it counts.
void* resolveNext(std::atomic<void*>& slot, const char* name)
{
    void* f = slot.load(std::memory_order_relaxed);
    if (f == nullptr) {
        f = dlsym(RTLD_NEXT, name);
        slot.store(f, std::memory_order_relaxed);
    }
    return f;
}

// Counts the calls of the thread that is inside process() while it is armed.
class Armed {
public:
    Armed(Tally& audio, Tally& model, Tally& tensors)
    {
        tModel = &model;
        tTensors = &tensors;
        tAudio = &audio;
    }
    ~Armed()
    {
        tAudio = nullptr;
        tModel = nullptr;
        tTensors = nullptr;
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

} // namespace tally

using tally::note;

// ---- Allocation ---------------------------------------------------------------------------------

namespace {

void* allocate(std::size_t size)
{
    note(tally::kNew);
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    note(tally::kNew);
    if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    if (p != nullptr)
        note(tally::kDelete);
    __libc_free(p);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    note(tally::kNew);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    note(tally::kNew);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    note(tally::kNew);
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    note(tally::kNew);
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

extern "C" {

void* malloc(size_t size) noexcept
{
    note(tally::kMalloc);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    note(tally::kMalloc);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept
{
    note(tally::kMalloc);
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept
{
    if (pointer != nullptr)
        note(tally::kFree);
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) noexcept
{
    note(tally::kMalloc);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    note(tally::kMalloc);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    note(tally::kMalloc);
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"

// ---- Locks, waits, sleeps, clocks and system calls ---------------------------------------------

// One forwarding definition: count, then call the C library's own. NOEXCEPT follows the C
// library's declaration (cancellation points are not noexcept).
#define RVL_INTERPOSE(KIND, NOEXCEPT, RET, NAME, PARAMS, ARGS)                                        \
    extern "C" RET NAME PARAMS NOEXCEPT                                                                 \
    {                                                                                                   \
        static std::atomic<void*> next{nullptr};                                                        \
        note(tally::KIND);                                                                              \
        return reinterpret_cast<RET(*) PARAMS>(tally::resolveNext(next, #NAME)) ARGS;                   \
    }

RVL_INTERPOSE(kLock, noexcept, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
RVL_INTERPOSE(kLock, noexcept, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
RVL_INTERPOSE(kLock, noexcept, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
RVL_INTERPOSE(kLock, noexcept, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
RVL_INTERPOSE(kLock, noexcept, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
RVL_INTERPOSE(kLock, noexcept, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
RVL_INTERPOSE(kLock, noexcept, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
RVL_INTERPOSE(kLock, noexcept, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
RVL_INTERPOSE(kWait, , int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
RVL_INTERPOSE(kWait, , int, pthread_cond_timedwait,
              (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
RVL_INTERPOSE(kWait, , int, sem_wait, (sem_t * s), (s))
RVL_INTERPOSE(kWait, , int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
RVL_INTERPOSE(kWait, , int, pthread_join, (pthread_t t, void** r), (t, r))
RVL_INTERPOSE(kWake, noexcept, int, pthread_cond_signal, (pthread_cond_t * c), (c))
RVL_INTERPOSE(kWake, noexcept, int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
RVL_INTERPOSE(kWake, noexcept, int, sem_post, (sem_t * s), (s))
RVL_INTERPOSE(kSleep, , int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
RVL_INTERPOSE(kSleep, , int, clock_nanosleep, (clockid_t c, int f, const struct timespec* t, struct timespec* r),
              (c, f, t, r))
RVL_INTERPOSE(kSleep, , int, usleep, (useconds_t u), (u))
RVL_INTERPOSE(kSleep, , unsigned int, sleep, (unsigned int s), (s))
RVL_INTERPOSE(kSleep, noexcept, int, sched_yield, (void), ())
RVL_INTERPOSE(kClockRead, noexcept, int, clock_gettime, (clockid_t c, struct timespec* t), (c, t))
RVL_INTERPOSE(kClockRead, noexcept, int, gettimeofday, (struct timeval* __restrict t, void* __restrict z), (t, z))
RVL_INTERPOSE(kClockRead, noexcept, time_t, time, (time_t * t), (t))
RVL_INTERPOSE(kSystem, noexcept, void*, mmap, (void* a, size_t l, int p, int f, int d, off_t o), (a, l, p, f, d, o))
RVL_INTERPOSE(kSystem, noexcept, int, munmap, (void* a, size_t l), (a, l))
RVL_INTERPOSE(kSystem, noexcept, int, mprotect, (void* a, size_t l, int p), (a, l, p))
RVL_INTERPOSE(kSystem, noexcept, int, madvise, (void* a, size_t l, int advice), (a, l, advice))
RVL_INTERPOSE(kSystem, , ssize_t, read, (int d, void* b, size_t n), (d, b, n))
RVL_INTERPOSE(kSystem, , int, close, (int d), (d))
RVL_INTERPOSE(kSystem, noexcept, int, pthread_create,
              (pthread_t * __restrict t, const pthread_attr_t* __restrict a, void* (*f)(void*), void* __restrict g),
              (t, a, f, g))
RVL_INTERPOSE(kOutput, , ssize_t, write, (int d, const void* b, size_t n), (d, b, n))
RVL_INTERPOSE(kOutput, , size_t, fwrite, (const void* __restrict p, size_t s, size_t n, FILE* __restrict f),
              (p, s, n, f))
RVL_INTERPOSE(kOutput, , int, fputs, (const char* __restrict s, FILE* __restrict f), (s, f))
RVL_INTERPOSE(kOutput, , int, puts, (const char* s), (s))

#undef RVL_INTERPOSE

// ---- Exceptions ---------------------------------------------------------------------------------

namespace __cxxabiv1 {
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*))
{
    static std::atomic<void*> next{nullptr};
    note(tally::kThrow);
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    reinterpret_cast<Throw>(tally::resolveNext(next, "__cxa_throw"))(object, type, destroy);
    __builtin_unreachable();
}
} // namespace __cxxabiv1

// ---- ONNX Runtime -------------------------------------------------------------------------------

// The engine reaches ONNX Runtime only through the API table that OrtGetApiBase hands out. This
// program's OrtGetApiBase hands out a copy whose per-run entries mark the thread as inside the
// model, so that what ONNX Runtime does there is counted in the model's tally.
namespace {

const OrtApi* gRealApi = nullptr;
OrtApi gWrappedApi;
OrtApiBase gWrappedBase;
const OrtApiBase* gRealBase = nullptr;

class InsideModel {
public:
    explicit InsideModel(tally::Tally* target) : outer(tally::tInside) { tally::tInside = target; }
    ~InsideModel() { tally::tInside = outer; }
    InsideModel(const InsideModel&) = delete;
    InsideModel& operator=(const InsideModel&) = delete;

private:
    tally::Tally* outer;
};

OrtStatus* ORT_API_CALL wrappedRun(OrtSession* session, const OrtRunOptions* options, const char* const* inputNames,
                                   const OrtValue* const* inputs, size_t inputCount, const char* const* outputNames,
                                   size_t outputCount, OrtValue** outputs) NO_EXCEPTION
{
    InsideModel inside(tally::tModel);
    note(tally::kModelRun);
    return gRealApi->Run(session, options, inputNames, inputs, inputCount, outputNames, outputCount, outputs);
}

OrtStatus* ORT_API_CALL wrappedCreateTensor(const OrtMemoryInfo* info, void* data, size_t length,
                                            const int64_t* shape, size_t shapeLength,
                                            ONNXTensorElementDataType type, OrtValue** out) NO_EXCEPTION
{
    InsideModel inside(tally::tTensors);
    return gRealApi->CreateTensorWithDataAsOrtValue(info, data, length, shape, shapeLength, type, out);
}

void ORT_API_CALL wrappedReleaseValue(OrtValue* value) NO_EXCEPTION
{
    InsideModel inside(tally::tTensors);
    gRealApi->ReleaseValue(value);
}

void ORT_API_CALL wrappedReleaseStatus(OrtStatus* status) NO_EXCEPTION
{
    InsideModel inside(tally::tTensors);
    gRealApi->ReleaseStatus(status);
}

const OrtApi* ORT_API_CALL wrappedGetApi(uint32_t version) NO_EXCEPTION
{
    const OrtApi* real = gRealBase->GetApi(version);
    if (real == nullptr || version != ORT_API_VERSION)
        return real;
    if (gRealApi == nullptr) {
        gRealApi = real;
        std::memcpy(&gWrappedApi, real, sizeof gWrappedApi);
        gWrappedApi.Run = &wrappedRun;
        gWrappedApi.CreateTensorWithDataAsOrtValue = &wrappedCreateTensor;
        gWrappedApi.ReleaseValue = &wrappedReleaseValue;
        gWrappedApi.ReleaseStatus = &wrappedReleaseStatus;
    }
    return &gWrappedApi;
}

} // namespace

extern "C" const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION
{
    if (gRealBase == nullptr) {
        using GetBase = const OrtApiBase* (*)();
        auto next = reinterpret_cast<GetBase>(dlsym(RTLD_NEXT, "OrtGetApiBase"));
        if (next == nullptr)
            std::abort();
        gRealBase = next();
        gWrappedBase.GetApi = &wrappedGetApi;
        gWrappedBase.GetVersionString = gRealBase->GetVersionString;
    }
    return &gWrappedBase;
}

// ---- Sessions -----------------------------------------------------------------------------------

namespace {

using namespace rvl::plugin::testing;
namespace Id = rvl::plugin::ParameterId;
namespace MessageId = rvl::plugin::MessageId;
namespace MessageAttribute = rvl::plugin::MessageAttribute;
using tally::Kind;
using tally::Tally;

constexpr double kRate = 48000.0;
constexpr int32 kMaxBlock = 4096;
constexpr std::size_t kEventCapacity = 4096;
constexpr ParamID kWarmOutputIds = 128; // more than the processor writes per block
constexpr double kThresholdForHits = 0.3; // about -40 dB, above the tracks' noise floor

// Sizes a host may hand over, the empty block and single samples among them.
constexpr int32 kBlockSizes[] = {512, 0, 1, 37, 4096, 128, 1, 999, 256, 0, 64, 3, 2048, 480, 1024, 17};

struct Figures {
    Tally audio;           // the audio thread outside ONNX Runtime
    Tally model;           // the audio thread inside ONNX Runtime's Run (offline processing only)
    Tally tensors;         // ... and inside its tensor and status calls around each run
    long blocks = 0;
    long clockedBlocks = 0; // realtime blocks while device out is active: one clock read each
    long samples = 0;
    long noteOns = 0;
    long noteOffs = 0;
    long nonFiniteOutputs = 0;
    long audibleBlocks = 0; // output differs from the input (audition mixed in)
};

// One processor driven by a host: blocks of any size with any parameter changes, messages
// between the blocks, every process() call counted.
class Session {
public:
    Session(int32 mode = kRealtime, double rate = kRate) : mode(mode), rate(rate)
    {
        host.start(rate, mode);
        block = std::make_unique<Block>(*host.processor, kMaxBlock);
        // The host's lists are filled inside process(): give them their room beforehand, as a
        // real host does, so that only the processor's own calls are counted.
        block->events.events.reserve(kEventCapacity);
        for (ParamID id = 0; id < kWarmOutputIds; ++id) {
            int32 index = 0;
            block->outputChanges.addParameterData(id, index)->addPoint(0, 0.0, index);
        }
        block->outputChanges.clearQueue();
    }

    // Parameter points of the next block.
    void change(ParamID id, int32 offset, ParamValue value) { block->change(id, offset, value); }

    // Runs one block of `samples` samples whose input `fill` writes (left, right, count).
    template <typename Fill>
    void run(int32 samples, Fill&& fill, int32 processMode = -1)
    {
        ASSERT_LE(samples, kMaxBlock);
        Block& b = *block;
        std::fill(b.input[0].begin(), b.input[0].end(), 0.0f);
        std::fill(b.input[1].begin(), b.input[1].end(), 0.0f);
        fill(b.input[0].data(), b.input[1].data(), samples);
        std::fill(b.output[0].begin(), b.output[0].end(), 0.5f);
        std::fill(b.output[1].begin(), b.output[1].end(), 0.5f);
        b.events.events.clear();
        b.outputChanges.clearQueue();
        b.data.numSamples = samples;
        b.data.processMode = processMode >= 0 ? processMode : mode;
        b.data.inputs[0].silenceFlags = 0;

        const bool clocked = b.data.processMode == kRealtime && deviceOut;
        tresult result = kResultFalse;
        {
            tally::Armed armed(figures.audio, figures.model, figures.tensors);
            result = host.processor->process(b.data);
        }
        ASSERT_EQ(result, kResultOk);
        ASSERT_EQ(b.events.events.capacity(), kEventCapacity) << "the host's event list had to grow";

        ++figures.blocks;
        figures.clockedBlocks += clocked ? 1 : 0;
        figures.samples += samples;
        figures.noteOns += static_cast<long>(b.noteEvents(Event::kNoteOnEvent).size());
        figures.noteOffs += static_cast<long>(b.noteEvents(Event::kNoteOffEvent).size());
        bool audible = false;
        for (int32 c = 0; c < 2; ++c) {
            for (int32 i = 0; i < samples; ++i) {
                const float out = b.output[c][i];
                if (!std::isfinite(out))
                    ++figures.nonFiniteOutputs;
                const float in = std::isfinite(b.input[c][i]) ? b.input[c][i] : 0.0f;
                audible |= out != in;
            }
        }
        figures.audibleBlocks += audible ? 1 : 0;
        lastOutputs.clear();
        for (ParamID id : {ParamID{Id::LearnedPercussionSounds}, ParamID{Id::DetectedNoteCount},
                           ParamID{Id::PolyphonicStandby}})
            lastOutputs.emplace_back(id, b.outputValue(id));
        b.inputChanges.clearQueue();
    }

    double lastOutput(ParamID id) const
    {
        for (const auto& [outputId, value] : lastOutputs)
            if (outputId == id)
                return value;
        return -1.0;
    }

    // Message-thread calls, between blocks as a host makes them.
    void message(const char* id, const char* attribute, int64 value)
    {
        IPtr<IMessage> m = owned(new HostMessage());
        m->setMessageID(id);
        m->getAttributes()->setInt(attribute, value);
        EXPECT_EQ(host.processor->notify(m), kResultOk) << id << " " << value;
        if (std::strcmp(id, MessageId::MidiSet) == 0)
            deviceOut = value != 0;
    }

    void reloadState()
    {
        rvl::host::ByteStream stream;
        ASSERT_EQ(host.processor->getState(&stream), kResultOk);
        stream.rewind();
        ASSERT_EQ(host.processor->setState(&stream), kResultOk);
    }

    // Hosts may call setProcessing on the processing thread, so it is held to the same rules.
    void restartProcessing()
    {
        tally::Armed armed(figures.audio, figures.model, figures.tensors);
        host.processor->setProcessing(false);
        host.processor->setProcessing(true);
    }

    void expectClean(const char* what)
    {
        EXPECT_EQ(figures.audio.forbidden(), 0) << what << ": " << figures.audio.describe();
        EXPECT_EQ(figures.audio[tally::kClockRead], figures.clockedBlocks)
            << what << ": one steady-clock read per realtime block with device out on";
        EXPECT_EQ(figures.nonFiniteOutputs, 0) << what;
        std::printf("[ figures  ] %s: %ld blocks, %ld samples, %ld note-ons, %ld note-offs; audio thread: %s\n",
                    what, figures.blocks, figures.samples, figures.noteOns, figures.noteOffs,
                    figures.audio.describe().c_str());
        const long runs = figures.model[tally::kModelRun];
        if (runs > 0) {
            std::printf("[ figures  ] %s: %ld model runs on the audio thread; inside Run: %s\n", what, runs,
                        figures.model.describe().c_str());
            std::printf("[ figures  ] %s: around the runs (tensors over the runner's buffers, statuses): %s\n", what,
                        figures.tensors.describe().c_str());
        }
    }

    ProcessorHost host;
    std::unique_ptr<Block> block;
    Figures figures;
    int32 mode;
    double rate;
    bool deviceOut = true;

private:
    std::vector<std::pair<ParamID, double>> lastOutputs;
};

// ---- Signals ------------------------------------------------------------------------------------

double frequencyOf(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Sines of the given notes at a running sample position, amplitude `level` in all.
class Voices {
public:
    explicit Voices(double rate) : rate(rate) {}

    void play(std::vector<int> notes) { sounding = std::move(notes); }

    void render(float* left, float* right, int32 samples, float level = 0.5f)
    {
        for (int32 i = 0; i < samples; ++i) {
            double sum = 0.0;
            for (int note : sounding)
                sum += std::sin(2.0 * M_PI * frequencyOf(note) * static_cast<double>(position) / rate);
            const float value = sounding.empty() ? 0.0f
                                                 : static_cast<float>(level * sum / static_cast<double>(sounding.size()));
            left[i] = value;
            right[i] = value;
            ++position;
        }
    }

private:
    double rate;
    int64_t position = 0;
    std::vector<int> sounding;
};

// Percussion hits laid out on a time line and read out block by block.
class HitTrack {
public:
    explicit HitTrack(double rate) : synth(rate, 7), rate(rate) {}

    // Appends `count` hits of `drum`, one every `spacing` seconds, after the current end.
    void add(rvl::test::Drum drum, int count, double spacing = 0.55)
    {
        const auto step = static_cast<std::size_t>(spacing * rate);
        for (int n = 0; n < count; ++n) {
            const std::vector<float> hit = synth.hit(drum, 0.5 + 0.03 * (n % 5));
            const std::size_t at = samples.size();
            samples.resize(at + step, 0.0f);
            for (std::size_t i = 0; i < hit.size() && i < step; ++i)
                samples[at + i] = hit[i];
        }
    }
    void addSilence(double seconds) { samples.resize(samples.size() + static_cast<std::size_t>(seconds * rate), 0.0f); }

    bool done() const { return read >= samples.size(); }

    void render(float* left, float* right, int32 count)
    {
        for (int32 i = 0; i < count; ++i) {
            const float value = read < samples.size() ? samples[read] : 0.0f;
            left[i] = value;
            right[i] = value;
            ++read;
        }
    }

private:
    rvl::test::DrumSynth synth;
    double rate;
    std::vector<float> samples;
    std::size_t read = 0;
};

// Random automation: parameter points at random offsets (some beyond the block, some doubled),
// over every setting the host may move in the given mode, ids without a slot and bad values.
class Automation {
public:
    explicit Automation(uint32_t seed) : random(seed) {}

    std::vector<ParamID> ids = {Id::InputProfile, Id::Stability,   Id::MaximumPolyphony, Id::HighQualityPolyphony,
                                Id::InputMinimum, Id::InputMaximum, Id::Velocity,        Id::Retrigger,
                                Id::MinimumDuration, Id::Hold,     Id::ShiftOctave,      Id::Chord,
                                Id::ChordEnabled, Id::PercussionSingleChannel, Id::MidiDeviceOut,
                                rvl::plugin::noteSwitchId(3), rvl::plugin::noteSwitchId(9),
                                rvl::plugin::percussionSlotSwitchId(4), Id::DetectedPitch, 2, 999};

    void apply(Session& session, int32 samples)
    {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const int points = static_cast<int>(unit(random) * 4.0);
        for (int p = 0; p < points; ++p) {
            const ParamID id = ids[static_cast<std::size_t>(unit(random) * static_cast<double>(ids.size()))];
            double value = unit(random);
            // Keep the range wide open most of the time so that something is heard.
            if (id == Id::InputMinimum)
                value *= 0.2;
            if (id == Id::InputMaximum)
                value = 0.8 + 0.2 * value;
            if (unit(random) < 0.03)
                value = std::numeric_limits<double>::quiet_NaN();
            const auto offset = static_cast<int32>(unit(random) * (samples + 8));
            session.change(id, offset, value);
        }
        if (unit(random) < 0.2)
            session.change(Id::InputThreshold, static_cast<int32>(unit(random) * samples), 0.3 * unit(random));
        // Most of the time the note switches stay on: a few off at once is enough.
        if (unit(random) < 0.05)
            for (int pc = 0; pc < 12; ++pc)
                session.change(rvl::plugin::noteSwitchId(pc), 0, 1.0);
    }

private:
    std::mt19937 random;
};

int32 blockSize(long n) { return kBlockSizes[static_cast<std::size_t>(n) % std::size(kBlockSizes)]; }

// A melody of single notes with rests, `seconds` long, under automation; device out is switched
// off and on now and then, and processing is restarted once.
void playMelody(Session& s, double seconds, uint32_t seed)
{
    Voices voices(s.rate);
    Automation automation(seed);
    std::mt19937 random(seed);
    const auto total = static_cast<long>(seconds * s.rate);
    long position = 0;
    long nextNote = 0;
    for (long n = 0; position < total; ++n) {
        if (position >= nextNote) {
            const bool rest = random() % 6 == 0;
            voices.play(rest ? std::vector<int>{} : std::vector<int>{45 + static_cast<int>(random() % 30)});
            nextNote = position + static_cast<long>(s.rate * (0.25 + 0.1 * static_cast<double>(random() % 5)));
        }
        const int32 size = blockSize(n);
        automation.apply(s, size);
        s.run(size, [&](float* l, float* r, int32 c) { voices.render(l, r, c); });
        if (n % 700 == 350)
            s.message(MessageId::MidiSet, MessageAttribute::Enabled, s.deviceOut ? 0 : 1);
        if (n == 1500)
            s.restartProcessing();
        position += size;
    }
}

// Chords of three notes, changing every `chordSeconds`; `paced` runs the blocks no faster than
// real time, so that the model's worker keeps up as it does in a host.
void playChords(Session& s, double seconds, bool paced, uint32_t seed)
{
    Voices voices(s.rate);
    Automation automation(seed);
    automation.ids = {Id::Stability, Id::MaximumPolyphony, Id::Velocity, Id::Retrigger, Id::MinimumDuration,
                      Id::Hold, Id::ShiftOctave, Id::ChordEnabled, rvl::plugin::noteSwitchId(5)};
    std::mt19937 random(seed);
    const auto total = static_cast<long>(seconds * s.rate);
    const auto start = std::chrono::steady_clock::now();
    long position = 0;
    long nextChord = 0;
    for (long n = 0; position < total; ++n) {
        if (position >= nextChord) {
            const int root = 48 + static_cast<int>(random() % 12);
            voices.play({root, root + 4, root + 7});
            nextChord = position + static_cast<long>(s.rate * 1.5);
        }
        const int32 size = blockSize(n);
        if (n % 3 == 0)
            automation.apply(s, size);
        s.run(size, [&](float* l, float* r, int32 c) { voices.render(l, r, c, 0.6f); });
        position += size;
        if (paced)
            std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(position) / s.rate));
    }
}

void silence(float*, float*, int32) {}

// ---- Tests --------------------------------------------------------------------------------------

// The counters must see what they count, or a clean result proves nothing.
TEST(ProcessorRealtimeSafety, TheCountersSeeEveryKindOfCall)
{
    Tally audio;
    Tally model;
    Tally tensors;
    {
        tally::Armed armed(audio, model, tensors);
        static int* volatile kept = nullptr;
        kept = new int(3);
        delete kept;
        void* volatile raw = std::malloc(64);
        std::free(raw);
        static std::mutex mutex;
        mutex.lock();
        mutex.unlock();
        (void)std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        try {
            throw std::runtime_error("counted");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_GE(audio[tally::kNew], 1);
    EXPECT_GE(audio[tally::kDelete], 1);
    EXPECT_GE(audio[tally::kMalloc], 1);
    EXPECT_GE(audio[tally::kFree], 1);
    EXPECT_EQ(audio[tally::kLock], 1);
    EXPECT_EQ(audio[tally::kClockRead], 1);
    EXPECT_EQ(audio[tally::kSleep], 1);
    EXPECT_EQ(audio[tally::kThrow], 1);

    const long before = audio[tally::kNew];
    std::thread([&] {
        static int* volatile elsewhere = nullptr;
        elsewhere = new int(4);
        delete elsewhere;
    }).join();
    EXPECT_EQ(audio[tally::kNew], before) << "other threads are not counted";
}

TEST(ProcessorRealtimeSafety, MonophonicSessionWithAutomationAndDeviceOutSwitching)
{
    RVL_REQUIRE_MODEL();
    Session s;
    playMelody(s, 45.0, 11);
    EXPECT_GT(s.figures.noteOns, 20) << "the melody was heard";
    s.expectClean("monophonic");
}

TEST(ProcessorRealtimeSafety, PolyphonicSessionWithTheWorkerThread)
{
    RVL_REQUIRE_MODEL();
    Session s;
    s.change(Id::Polyphony, 0, 1.0);
    s.change(Id::MaximumPolyphony, 0, 1.0);
    s.run(0, silence);
    playChords(s, 6.0, true, 21);
    // Faster than real time the worker falls behind and the runner restarts: that path too.
    s.change(Id::HighQualityPolyphony, 5, 1.0);
    playChords(s, 20.0, false, 22);
    // How many of the model's notes come through depends on how busy the machine is; the offline
    // session below covers their path without depending on timing.
    s.expectClean("polyphonic, worker thread");
}

TEST(ProcessorRealtimeSafety, PolyphonicSessionInPrefetchProcessing)
{
    RVL_REQUIRE_MODEL();
    Session s(kPrefetch);
    s.change(Id::Polyphony, 0, 1.0);
    playChords(s, 10.0, false, 31);
    s.expectClean("polyphonic, prefetch");
}

TEST(ProcessorRealtimeSafety, PolyphonicSessionOfflineRunsOnlyTheModelsOwnCallsOnTheAudioThread)
{
    RVL_REQUIRE_MODEL();
    Session s(kOffline);
    s.change(Id::Polyphony, 0, 1.0);
    s.change(Id::MaximumPolyphony, 0, 1.0);
    playChords(s, 12.0, false, 41);
    s.change(Id::HighQualityPolyphony, 100, 1.0);
    playChords(s, 8.0, false, 42);
    EXPECT_GT(s.figures.model[tally::kModelRun], 50) << "the model ran on the audio thread";
    EXPECT_GT(s.figures.noteOns, 0) << "the model's notes came through";
    s.expectClean("polyphonic, offline");
    const double runs = static_cast<double>(s.figures.model[tally::kModelRun]);
    const Tally& run = s.figures.model;
    std::printf("[ figures  ] polyphonic, offline: per model run: %.1f new, %.1f malloc, %.1f delete and free, "
                "%.1f lock, %.1f wait, %.1f wake, %.1f clock, %.1f system, %.1f throw\n",
                run[tally::kNew] / runs, run[tally::kMalloc] / runs, (run[tally::kDelete] + run[tally::kFree]) / runs,
                run[tally::kLock] / runs, run[tally::kWait] / runs, run[tally::kWake] / runs,
                run[tally::kClockRead] / runs, run[tally::kSystem] / runs, run[tally::kThrow] / runs);
}

// Twelve hits recorded into two slots, a recording cancelled and one forgotten, hits matched in
// both channel layouts, auditions, a state reload that hands the learned set over again.
TEST(ProcessorRealtimeSafety, PercussionSessionRecordsMatchesAndAuditions)
{
    RVL_REQUIRE_MODEL();
    using rvl::test::Drum;
    Session s;
    Automation automation(51);
    automation.ids = {Id::Velocity, Id::ShiftOctave, Id::Stability, Id::Retrigger, rvl::plugin::percussionSlotSwitchId(9)};
    long n = 0;
    auto playTrack = [&](HitTrack& track) {
        while (!track.done()) {
            const int32 size = blockSize(n++);
            if (n % 4 == 0)
                automation.apply(s, size);
            s.run(size, [&](float* l, float* r, int32 c) { track.render(l, r, c); });
        }
    };

    s.change(Id::Percussion, 3, 1.0);
    s.change(Id::InputThreshold, 0, kThresholdForHits);
    s.run(256, silence);
    for (auto [slot, drum] : {std::pair{1, Drum::Snare}, std::pair{2, Drum::Kick}}) {
        s.message(MessageId::Percussion, MessageAttribute::Command, slot + 1);
        HitTrack track(s.rate);
        track.addSilence(0.2);
        track.add(drum, 12);
        playTrack(track);
    }
    EXPECT_EQ(s.lastOutput(Id::LearnedPercussionSounds), 6.0 / 4095.0) << "slots 1 and 2 learned";

    // A recording given up half way, and one of a slot that is then forgotten.
    s.message(MessageId::Percussion, MessageAttribute::Command, 4);
    HitTrack partial(s.rate);
    partial.add(Drum::ClosedHat, 5);
    playTrack(partial);
    s.message(MessageId::Percussion, MessageAttribute::Command, 0);
    s.message(MessageId::Percussion, MessageAttribute::Command, 5);
    HitTrack forgotten(s.rate);
    forgotten.add(Drum::Tom, 12);
    playTrack(forgotten);
    s.message(MessageId::Percussion, MessageAttribute::Command, -5);

    const long onsBefore = s.figures.noteOns;
    HitTrack matching(s.rate);
    for (int round = 0; round < 6; ++round) {
        matching.add(Drum::Snare, 2);
        matching.add(Drum::Kick, 2);
    }
    playTrack(matching);
    s.change(Id::PercussionSingleChannel, 100, 1.0);
    HitTrack single(s.rate);
    single.add(Drum::Kick, 6);
    playTrack(single);
    EXPECT_GT(s.figures.noteOns - onsBefore, 10) << "learned hits were matched";

    const long audibleBefore = s.figures.audibleBlocks;
    for (int slot : {1, 2}) {
        s.message(MessageId::PercussionPlay, MessageAttribute::Slot, slot);
        for (int b = 0; b < 30; ++b)
            s.run(blockSize(n++), silence);
    }
    s.message(MessageId::PercussionPlay, MessageAttribute::Slot, -1);
    EXPECT_GT(s.figures.audibleBlocks, audibleBefore) << "the auditions were heard";

    s.reloadState();
    HitTrack after(s.rate);
    after.add(Drum::Snare, 4);
    playTrack(after);
    s.expectClean("percussion");
}

// Every mode in turn, switched inside blocks, with offline and prefetch blocks between realtime
// ones, bad samples, empty and single-sample blocks.
TEST(ProcessorRealtimeSafety, ModeSwitchesInsideBlocks)
{
    RVL_REQUIRE_MODEL();
    Session s;
    Voices voices(s.rate);
    std::mt19937 random(61);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(), 1e30f};
    for (long n = 0; n < 3000; ++n) {
        const int32 size = blockSize(n);
        if (n % 40 == 0)
            voices.play({50 + static_cast<int>(random() % 20)});
        const int32 at = size > 0 ? static_cast<int32>(random() % static_cast<uint32_t>(size)) : 0;
        switch (n % 97) {
        case 10: s.change(Id::Polyphony, at, 1.0); break;
        case 30: s.change(Id::Percussion, at, 1.0); s.change(Id::Polyphony, at, 1.0); break;
        case 45: s.change(Id::PercussionSingleChannel, at, 1.0); break;
        case 50: s.change(Id::Percussion, at, 0.0); break;
        case 60: s.change(Id::Polyphony, at, 0.0); s.change(Id::ChordEnabled, at, 1.0); break;
        case 70: s.change(Id::HighQualityPolyphony, at, 1.0); s.change(Id::Polyphony, at, 1.0); break;
        case 80: s.change(Id::Polyphony, at, 0.0); s.change(Id::PercussionSingleChannel, at, 0.0); break;
        default: break;
        }
        const int32 processMode = n % 211 == 100 ? kOffline : (n % 173 == 50 ? kPrefetch : kRealtime);
        s.run(size, [&](float* l, float* r, int32 c) {
            voices.render(l, r, c);
            if (n % 13 == 0 && c > 0) {
                l[c / 2] = bad[n % std::size(bad)];
                r[c / 3] = bad[(n + 1) % std::size(bad)];
            }
        }, processMode);
        if (n % 500 == 250)
            s.message(MessageId::MidiSet, MessageAttribute::Enabled, s.deviceOut ? 0 : 1);
        if (n % 900 == 400)
            s.restartProcessing();
    }
    s.expectClean("mode switches");
}

} // namespace
