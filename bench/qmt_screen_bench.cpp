// The audit library's screen-text helpers, which run on every Enter and every output chunk of
// every session: time per get_real_pwd and clean_echo_text over a 16 KB screen, in process, and
// the same cleaning done the old way (four sh + sed runs over files) for comparison. The counter
// spawn_imports is the number of process-starting functions (fork, vfork, exec*, posix_spawn*,
// system, popen, clone) that libqmtaudit.so imports: 0 means no call of it can start a process.
#include "qmt_common.h"
#include "screen_text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const std::string prompt = "admin@admin-pc";

// About 16 KB of what a terminal shows after `ls --color -l`: coloured lines, CRLF, the
// bracketed-paste codes and the coloured prompt last.
const std::string& screen_16k() {
    static const std::string screen = [] {
        std::string s = "\x1b[?2004l\r";
        for (int i = 0; s.size() < 16 * 1024 - 200; ++i)
            s += "-rw-r--r-- 1 admin admin  4096 Dec 19 09:00 \x1b[01;34mfile_" +
                 std::to_string(i) + "\x1b[0m\r\n";
        return s + "\x1b[?2004h\x1b]0;admin@admin-pc: ~/work\x07\x1b[01;32madmin@admin-pc\x1b[00m:"
                   "\x1b[01;34m~/work\x1b[00m$ ";
    }();
    return screen;
}

int spawn_imports() {
    FILE* pipe = ::popen("nm -D --undefined-only '" QMT_LIBRARY_FILE "'", "r");
    if (!pipe)
        return -1;
    int found = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string field, name;
        while (fields >> field)
            name = field;
        name = name.substr(0, name.find('@'));
        found += name == "fork" || name == "vfork" || name == "_Fork" || name == "clone" ||
                 name == "clone3" || name == "system" || name == "popen" ||
                 name.rfind("exec", 0) == 0 || name.rfind("fexecve", 0) == 0 ||
                 name.rfind("posix_spawn", 0) == 0;
    }
    ::pclose(pipe);
    return found;
}

void BM_get_real_pwd_16k(benchmark::State& state) {
    // The prompt file is looked for on every call (absent here: one failed open).
    ::setenv("OLD_PTS", "/dev/pts/250", 1);
    ::setenv("HOME", "/home/admin", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(get_real_pwd(screen_16k()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(screen_16k().size()));
    state.counters["spawn_imports"] = spawn_imports();
}
BENCHMARK(BM_get_real_pwd_16k);

void BM_real_pwd_with_prompt_16k(benchmark::State& state) {
    std::string result;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = screen_text::real_pwd(screen_16k(), prompt, "/home/a"));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(screen_16k().size()));
    state.SetLabel(result);
}
BENCHMARK(BM_real_pwd_with_prompt_16k);

void BM_clean_echo_16k(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(screen_text::clean_echo(screen_16k(), prompt));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(screen_16k().size()));
}
BENCHMARK(BM_clean_echo_16k);

// The old way, for comparison: each step writes the text to a file and runs sed through sh.
std::string sed_over_file(const std::string& file, const std::string& text,
                          const std::string& script) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::string command = "sed " + script + " '" + file + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        ::pclose(pipe);
    return out;
}

std::string quoted_substitution(const std::string& pattern) {
    std::string script = "'s,";
    for (char c : pattern)
        script += c == '\''  ? std::string("'\\''")
                  : c == ',' ? std::string("\\,")
                             : std::string(1, c);
    return script + ",,g'";
}

void BM_real_pwd_by_sed_16k(benchmark::State& state) {
    char dir[] = "/tmp/qmt_bench.XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string file = std::string(dir) + "/m_pts";
    for (auto _ : state) {
        std::string text = sed_over_file(file, screen_16k(),
                                         quoted_substitution(screen_text::term_code_pattern()));
        clean_string(text);
        text = sed_over_file(file, text, "-n '$p'");
        text = sed_over_file(file, text,
                             quoted_substitution(screen_text::prompt_head_pattern(prompt)));
        text = sed_over_file(file, text, quoted_substitution(screen_text::prompt_tail_pattern()));
        benchmark::DoNotOptimize(text);
    }
    state.counters["processes_per_call"] = 4;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_real_pwd_by_sed_16k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
