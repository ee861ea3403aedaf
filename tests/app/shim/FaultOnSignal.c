/* Preloaded into the engine executable by the crash and shutdown tests: SIGUSR2 makes the
 * main thread fault for real inside the running engine, so the engine's own crash handler
 * meets a genuine fault rather than a signal sent from outside. AddressSanitizer keeps SIGSEGV
 * for itself, so there the fault is an illegal instruction. SIGUSR1 makes the main thread never
 * return, as a main thread stuck inside one long call; other signals are still handled while it
 * waits. The kernel hands a signal sent to the process to any thread that does not block it, a
 * worker or one just starting among them, so another thread that takes one passes it on to the
 * main thread. */
#define _GNU_SOURCE
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* True when the calling thread is not the main one: the signal went on to the main thread. */
static int NyraShimPassedToMainThread(int signalNumber) {
    const pid_t process = getpid();
    if ((pid_t)syscall(SYS_gettid) == process) return 0;
    syscall(SYS_tgkill, process, process, signalNumber);
    return 1;
}

#if defined(__SANITIZE_ADDRESS__)
#define NYRA_SHIM_ILLEGAL_INSTRUCTION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NYRA_SHIM_ILLEGAL_INSTRUCTION 1
#endif
#endif

__attribute__((noinline)) void NyraShimFaultNow(int signalNumber) {
    if (NyraShimPassedToMainThread(signalNumber)) return;
#if defined(NYRA_SHIM_ILLEGAL_INSTRUCTION)
    __builtin_trap();
#else
    volatile int* volatile target = 0;
    *target = 42;
#endif
}

__attribute__((noinline)) void NyraShimStallNow(int signalNumber) {
    if (NyraShimPassedToMainThread(signalNumber)) return;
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
