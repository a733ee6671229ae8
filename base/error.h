// The toolkit's error line: why the last refused call of a presentation, window, sprite, scene or
// transition routine did nothing. The bottom module: every other module writes it, it uses none.
// The music routines keep theirs in mp3_error.
#pragma once

#include <nuvolagl/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// One line in English naming the routine and what it refused ("" before the first refusal);
// it keeps the latest refusal until the next one.
extern NUVOLAGL_API char toolkit_error[256];

// Writes a refusal into toolkit_error, printf-style, truncated to fit; for the toolkit's own
// routines and for programs built on them.
NUVOLAGL_API void set_toolkit_error(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif
