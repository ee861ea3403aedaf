// Process entry of NyraEngine. SDL2 must not replace main: the program runs through our own
// small runner.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "app/AppMain.h"
#include "kinetry/KinetryModule.h"

#if defined(__SANITIZE_ADDRESS__)
#define NYRA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NYRA_LEAK_CHECKED 1
#endif
#endif

#ifdef NYRA_LEAK_CHECKED
// SDL's video start-up opens the session bus, and libdbus keeps a buffer for the life of the
// process; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
    nyra::kinetry::RegisterKinetryModule();
    return nyra::app::RunApp(argc, argv, nyra::app::NyraMain);
}
