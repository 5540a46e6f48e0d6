/*
 * demo-print.h - the demos' way of writing a message.
 */
#ifndef TAV_DEMO_PRINT_H
#define TAV_DEMO_PRINT_H

#include <stdarg.h>
#include <stdio.h>

/* The demos run until they are killed, so a message written to a file or a
 * pipe must not wait in the stream's buffer: every one is flushed at once. */
__attribute__((format(printf, 1, 2))) static inline void demoPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

#endif /* TAV_DEMO_PRINT_H */
