// The toolkit's error line, written by every module but the music's; the bottom module, using no other.
#include "base/error.h"

#include <cstdarg>
#include <cstdio>

char toolkit_error[256] = "";

void set_toolkit_error(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(toolkit_error, sizeof toolkit_error, format, arguments);
    va_end(arguments);
}
