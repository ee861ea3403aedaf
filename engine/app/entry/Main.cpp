// Process entry of NyraEngine. SDL2 must not replace main: the program runs through our own
// small runner.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "app/AppMain.h"

int main(int argc, char** argv) { return nyra::app::RunApp(argc, argv, nyra::app::NyraMain); }
