#include "core/Thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// The start of the main thread's stack as the C library found it at start-up: the arguments,
// the environment and the auxiliary vector lie above it.
extern "C" void* __libc_stack_end;

namespace nyra::core {

std::string TruncateUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so the cut lands before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

namespace {

// 128 KiB, plus a guard page below: room for a crash handler (and a sanitizer's) to run.
constexpr size_t kSignalStackBytes = 128 * 1024;

// Plain data, so the crash handler may read it: no constructor runs on first use.
struct ThreadStackRecord {
    uintptr_t low;
    uintptr_t high;
    bool prepared;
};
thread_local ThreadStackRecord t_Stack = {0, 0, false};

// Releases the thread's signal stack when the thread ends.
struct SignalStackOwner {
    void* mapping = nullptr;
    size_t bytes = 0;
    ~SignalStackOwner() {
        if (!mapping) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, bytes);
    }
};
thread_local SignalStackOwner t_SignalStack;

} // namespace

void PrepareSignalStack() {
    if (t_Stack.prepared) return;
    t_Stack.prepared = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* address = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &address, &size) == 0) {
            t_Stack.low = reinterpret_cast<uintptr_t>(address);
            t_Stack.high = t_Stack.low + size;
        }
        pthread_attr_destroy(&attr);
    }
    if (syscall(SYS_gettid) == getpid() && __libc_stack_end) {
        // NOTE: never past the arguments and the environment: a crash report copies the stack.
        t_Stack.high = reinterpret_cast<uintptr_t>(__libc_stack_end);
        if (t_Stack.low >= t_Stack.high) t_Stack.low = 0;
    }

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = kSignalStackBytes + page;
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    // The lowest page stays a guard, so a handler that runs out of room faults instead of
    // writing over whatever lies below.
    mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kSignalStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, bytes);
        return;
    }
    t_SignalStack.mapping = mapping;
    t_SignalStack.bytes = bytes;
}

bool GetThreadStackBounds(uintptr_t& low, uintptr_t& high) {
    if (!t_Stack.prepared || t_Stack.high == 0) return false;
    low = t_Stack.low;
    high = t_Stack.high;
    return true;
}

void SetCurrentThreadName(std::string_view name) {
    const std::string cut = TruncateUtf8(name, 15);
    if (cut.empty()) return;
    pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace nyra::core
