/* GNU readline as a reference that answers many inputs a second: initialised once (inputrc,
 * history), then for each input a child forked from that pristine state runs readline over the
 * input's bytes, so that nothing one input leaves behind (kill ring, undo lists, last search,
 * history) reaches the next.
 *
 * No terminal is used: the keys come from a buffer through rl_getc_function, and the input
 * hook answers as a terminal would for a user typing one key at a time. Asked with a timeout
 * (a key-sequence prefix: is the rest of it coming?), it says yes, so readline never waits and
 * decides every prefix from the keys that follow; asked without one (is type-ahead waiting
 * already?), it says no, so readline does not take typed keys in batches, which changes how it
 * joins kills.
 * Once the keys run out, the next key readline asks for ends the run: the line being edited is
 * then recorded, as it stood after the last key readline had acted on.
 *
 * Protocol, on standard input and output (host byte order):
 *   request:  u32 length, the keys
 *   answer:   u32 status (0: done; 1: the run failed or its records did not fit), u32 length,
 *             the records (readline_records.h)
 * Test-only: GNU readline is GPL and is linked by this program alone.
 *
 * usage: qmt_readline_fork_server HISTORY_FILE HISTORY_SIZE */
#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "readline_records.h"

enum { max_keys = 1 << 20, child_seconds = 10 };
static const size_t records_size = (size_t)256 << 20;

static unsigned char* keys;
static size_t key_count, key_at;
/* Shared with the children: a size word, then the records. */
static char* records;
static FILE* out_records;

static int next_key(FILE* unused) {
    (void)unused;
    if (key_at < key_count)
        return keys[key_at++];
    readline_record(out_records, 'F', rl_line_buffer);
    if (ferror(out_records))
        _exit(3);
    _exit(0);
}

static int keys_available(void) {
    const int timeout = rl_set_keyboard_input_timeout(-1); /* only reads it */
    return timeout > 0;
}

static void no_terminal(int meta) {
    (void)meta;
}

static void no_redisplay(void) {}

static int read_all(int fd, void* buf, size_t n) {
    char* p = buf;
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

static int write_all(int fd, const void* buf, size_t n) {
    const char* p = buf;
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

/* In the child: readline over the keys until they run out (next_key ends the process). */
static void run_keys(void) {
    alarm(child_seconds);
    out_records = fmemopen(records + sizeof(uint64_t), records_size - sizeof(uint64_t), "w");
    if (!out_records)
        _exit(2);
    setvbuf(out_records, NULL, _IONBF, 0);
    for (;;) {
        char* line = readline("");
        if (!line) {
            readline_record_end_of_input(out_records);
            continue;
        }
        readline_record(out_records, 'L', line);
        if (*line)
            add_history(line);
        free(line);
    }
}

static int answer(uint32_t status, const char* body, uint32_t length) {
    return write_all(1, &status, sizeof status) || write_all(1, &length, sizeof length) ||
           write_all(1, body, length);
}

static int serve_one(void) {
    uint32_t n;
    if (read_all(0, &n, sizeof n) != 0)
        return -1; /* the client went away */
    if (n > max_keys) {
        fprintf(stderr, "qmt_readline_fork_server: %u keys are too many\n", n);
        return -1;
    }
    if (read_all(0, keys, n) != 0)
        return -1;
    key_count = n;
    key_at = 0;
    memset(records, 0, sizeof(uint64_t) + 1);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("qmt_readline_fork_server: fork");
        return answer(1, "fork failed", 11);
    }
    if (pid == 0)
        run_keys();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("qmt_readline_fork_server: waitpid");
            return -1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        char why[64];
        const int len = snprintf(why, sizeof why, "readline run ended with status 0x%x", status);
        return answer(1, why, (uint32_t)len);
    }
    const char* body = records + sizeof(uint64_t);
    return answer(0, body, (uint32_t)strnlen(body, records_size - sizeof(uint64_t)));
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s HISTORY_FILE HISTORY_SIZE\n", argv[0]);
        return 2;
    }
    setlocale(LC_ALL, "");
    keys = malloc(max_keys);
    records = mmap(NULL, records_size, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (!keys || records == MAP_FAILED) {
        perror("qmt_readline_fork_server: buffers");
        return 1;
    }
    rl_instream = fopen("/dev/null", "r");
    rl_outstream = fopen("/dev/null", "w");
    if (!rl_instream || !rl_outstream) {
        perror("qmt_readline_fork_server: /dev/null");
        return 1;
    }
    rl_getc_function = next_key;
    rl_input_available_hook = keys_available;
    rl_prep_term_function = no_terminal;
    rl_deprep_term_function = no_redisplay;
    rl_redisplay_function = no_redisplay;
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_readline_name = "bash";
    if (rl_initialize() != 0) {
        fprintf(stderr, "qmt_readline_fork_server: rl_initialize failed\n");
        return 1;
    }
    rl_variable_bind("editing-mode", "emacs");
    rl_variable_bind("enable-bracketed-paste", "on");
    using_history();
    read_history(argv[1]);
    stifle_history(atoi(argv[2]));
    signal(SIGPIPE, SIG_IGN);
    while (serve_one() == 0) {
    }
    return 0;
}
