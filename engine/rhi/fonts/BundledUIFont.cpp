// The UI font compiled into the executable: the TrueType file named by NYRA_UI_FONT_PATH
// (DejaVu Sans from fonts-dejavu-core) is assembled into read-only data at build time.
#include "rhi/Font.h"

#ifndef NYRA_UI_FONT_PATH
#error "NYRA_UI_FONT_PATH must name the TrueType file to compile in"
#endif
#ifndef NYRA_UI_FONT_NAME
#error "NYRA_UI_FONT_NAME must give the compiled-in font's file name"
#endif

__asm__(".section .rodata.nyra_ui_font,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl nyra_ui_font_begin\n"
        ".hidden nyra_ui_font_begin\n"
        "nyra_ui_font_begin:\n"
        ".incbin \"" NYRA_UI_FONT_PATH "\"\n"
        ".globl nyra_ui_font_end\n"
        ".hidden nyra_ui_font_end\n"
        "nyra_ui_font_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const uint8_t nyra_ui_font_begin[];
extern "C" const uint8_t nyra_ui_font_end[];

namespace nyra::ui {

BundledFont GetBundledUIFont() {
    return {nyra_ui_font_begin, static_cast<size_t>(nyra_ui_font_end - nyra_ui_font_begin), NYRA_UI_FONT_NAME};
}

} // namespace nyra::ui
