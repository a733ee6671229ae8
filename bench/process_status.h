// Figures the kernel keeps about this process, for the benchmarks' memory measures.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// One kB figure of /proc/self/status (field such as "VmHWM:" or "VmRSS:"), -1 when unreadable.
inline long status_kb(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0) kb = atol(line + n);
    fclose(f);
    return kb;
}
