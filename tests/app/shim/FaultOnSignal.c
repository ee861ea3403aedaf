/* Preloaded into the engine executable by the crash and shutdown tests: SIGUSR2 makes the
 * thread that takes it fault for real inside the running engine, so the engine's own crash
 * handler meets a genuine fault rather than a signal sent from outside. AddressSanitizer keeps
 * SIGSEGV for itself, so there the fault is an illegal instruction. SIGUSR1 makes the thread
 * that takes it (the main thread, for a signal sent to the process) never return, as a main
 * thread stuck inside one long call; other signals are still handled while it waits. */
#include <signal.h>
#include <unistd.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define NYRA_SHIM_ILLEGAL_INSTRUCTION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NYRA_SHIM_ILLEGAL_INSTRUCTION 1
#endif
#endif

__attribute__((noinline)) void NyraShimFaultNow(int signalNumber) {
    (void)signalNumber;
#if defined(NYRA_SHIM_ILLEGAL_INSTRUCTION)
    __builtin_trap();
#else
    volatile int* volatile target = 0;
    *target = 42;
#endif
}

__attribute__((noinline)) void NyraShimStallNow(int signalNumber) {
    (void)signalNumber;
    for (;;) pause();
}

__attribute__((constructor)) static void NyraShimInstall(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = NyraShimFaultNow;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, 0);
    action.sa_handler = NyraShimStallNow;
    sigaction(SIGUSR1, &action, 0);
}
