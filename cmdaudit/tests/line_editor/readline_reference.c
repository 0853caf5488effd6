/* The reference the line editor is compared with: GNU readline itself, reading keys from the
 * terminal it was started on (a pty of the test). It loads the history file it is given, then
 * reads lines until the end marker key, writing to the result file one record each
 * (readline_records.h): every accepted line (added to the history when not empty, as the audit
 * library does with the lines it passes), each end of input, and the line being edited when the
 * end marker key (ESC [ 9 9 9 ~) came.
 * Test-only: GNU readline is GPL and is linked by this program alone.
 *
 * usage: qmt_readline_reference HISTORY_FILE RESULT_FILE */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "readline_records.h"

static FILE* result;

static int end_marker(int count, int key) {
    (void)count;
    (void)key;
    readline_record(result, 'F', rl_line_buffer);
    fclose(result);
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s HISTORY_FILE RESULT_FILE\n", argv[0]);
        return 2;
    }
    setlocale(LC_ALL, "");
    result = fopen(argv[2], "w");
    if (!result) {
        perror("fopen");
        return 1;
    }
    rl_readline_name = "bash";
    if (rl_initialize() != 0) {
        fprintf(stderr, "rl_initialize failed\n");
        return 1;
    }
    rl_variable_bind("editing-mode", "emacs");
    rl_variable_bind("enable-bracketed-paste", "on");
    rl_bind_keyseq("\033[999~", end_marker);
    using_history();
    read_history(argv[1]);
    int ends = 0;
    for (;;) {
        char* line = readline("");
        if (!line) {
            readline_record_end_of_input(result);
            if (++ends > 50) /* the terminal went away */
                return 1;
            continue;
        }
        ends = 0;
        readline_record(result, 'L', line);
        if (*line)
            add_history(line);
        free(line);
    }
}
