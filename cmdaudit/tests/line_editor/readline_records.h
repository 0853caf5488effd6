/* The records GNU readline's reference programs write, one for each outcome:
 *   "L <length>\n<bytes>\n"  an accepted line
 *   "E\n"                    end of input (^D on an empty line)
 *   "F <length>\n<bytes>\n"  the line still being edited when the keys ran out.
 * Shared by the pty reference and the fork server; read back by reference_records.h. */
#pragma once

#include <stdio.h>
#include <string.h>

static inline void readline_record(FILE* out, char kind, const char* text) {
    size_t n = strlen(text);
    fprintf(out, "%c %zu\n", kind, n);
    fwrite(text, 1, n, out);
    fputc('\n', out);
    fflush(out);
}

static inline void readline_record_end_of_input(FILE* out) {
    fputs("E\n", out);
    fflush(out);
}
