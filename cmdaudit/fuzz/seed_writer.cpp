// Writes the seed corpora of the audit library's fuzz targets from the tests' fixtures: the key
// table of the line editor tests (for the editor alone and against GNU readline), the chosen
// cases of the sed comparison, the rule and ssh cases, the switch and rule files of the
// configuration tests, and typed and printed sessions as the entry tests drive them. Each seed is
// in its target's input form (see each *_fuzz.cpp).
//
// usage: qmt_fuzz_seed_writer CORPUS_DIR   (writes CORPUS_DIR/<target>/<seed>)
#include "chosen_screens.h"
#include "key_table.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path corpus;

void write_seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const auto dir = corpus / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string text(const std::string& s) { // a length-prefixed field
    return std::string(1, static_cast<char>(s.size() < 255 ? s.size() : 255)) + s.substr(0, 255);
}

std::string joined(const std::vector<std::string>& chunks) {
    std::string out;
    for (const auto& c : chunks)
        out += c;
    return out;
}

void line_editor_seeds() {
    unsigned cut = 0;
    for (const auto& row : key_table::cases())
        write_seed("qmt_line_editor_fuzz", row.name,
                   std::string(1, static_cast<char>(cut++)) + joined(row.chunks));
}

// The rows GNU readline must agree on, their chunks joined (the input is the typed bytes alone).
void readline_diff_seeds() {
    for (const auto& row : key_table::cases())
        if (row.not_compared.empty())
            write_seed("qmt_readline_diff_fuzz", row.name, joined(row.chunks));
}

void screen_text_seeds() {
    const auto& cases = chosen_screens();
    int n = 0;
    for (const auto& [screen, prompt] : cases) {
        const std::string body = text(prompt) + screen;
        write_seed("qmt_screen_text_fuzz", "chosen_" + std::to_string(n), "\x01" + body);
        write_seed("qmt_screen_text_fuzz", "chosen_last_line_" + std::to_string(n++),
                   "\x03" + body);
    }
}

void rules_seeds() {
    struct dir_case {
        std::string dir, searched;
    };
    int n = 0;
    for (const dir_case& c : {dir_case{"/", "/root"},
                              {"/tmp", "/var/tmp"},
                              {"/home/a.b", "/home/axb"},
                              {"/a(b", " /a(b "},
                              {"", "/x"}})
        write_seed("qmt_rules_fuzz", "dir_" + std::to_string(n++),
                   std::string(1, '\0') + text(c.dir) + c.searched);
    struct cmd_case {
        std::string cmd, para, line;
    };
    n = 0;
    for (const cmd_case& c : {cmd_case{"rm", "", "cd x&&rm a"},
                              {"rm", "rf", "rm -r x"},
                              {"rm", "rf", "rm file"},
                              {"rm", "", "rmdir a"},
                              {"ls", "", "echo farm"},
                              {"rm", "rf", "rm"}})
        write_seed("qmt_rules_fuzz", "cmd_" + std::to_string(n++),
                   "\x01" + text(c.cmd) + text(c.para) + c.line);
    struct ssh_case {
        std::string user, line;
    };
    n = 0;
    for (const ssh_case& c : {ssh_case{"alice", "ssh bob@10.1.2.3"},
                              {"alice", "ssh alice@10.1.2.3"},
                              {"", "ssh\t10.1.2.3"},
                              {"a.b", "ssh axb@10.1.2.3"},
                              {"[ab]", "ssh a@10.1.2.3"},
                              {"x(y", "ls; ssh 10.1.2.3"}})
        write_seed("qmt_rules_fuzz", "ssh_" + std::to_string(n++), "\x02" + text(c.user) + c.line);
    write_seed("qmt_rules_fuzz", "rule_set_0",
               "\x03\x02" + text("/") + text("rm1") + text("") + text("/") + text("ls") + text("") +
                   text("/") + "rm1 x");
    write_seed("qmt_rules_fuzz", "rule_set_1",
               "\x03\x03" + text("") + text("rm") + text("") + text("/tmp") + text("rm") +
                   text("rf") + text("/") + text("rm") + text("-r") + text("/var/tmp") + "rm -r x");
}

void config_seeds() {
    const std::string switch_files[] = {
        R"({"qmt_open":"nope"})",
        R"({"qmt_open":true})",
        R"({"ssh_jump":"yes please","dangerous_cmd":"Yes"})",
        R"({"ssh_jump":"yes","udp_send_port":8000,"qmt_open":"no"})",
        R"({"dangerous_cmd":["yes"]})",
        R"(["yes"])",
        R"({"ssh_jump":"yes", "qmt_open": )",
        "// comment\n{\"echo_process\":null /* c */}",
    };
    const std::string rule_files[] = {
        R"({"user_config":[{"cmd":"rm","dir":"/","NO":"1","username":"u","para":""}]})",
        R"({"user_config":[{"cmd":"rm","dir":"/tmp","para":"rf"},7,{"cmd":1}]})",
        R"({"user_config":{"cmd":"rm"}})",
        R"({"user_config":[{"cmd":"mkfs","dir":"/etc","para":null,"NO":true}]})",
        R"([])",
        "",
    };
    int n = 0;
    for (const auto& s : switch_files)
        for (const auto& r : rule_files) {
            const char sw = static_cast<char>(n % 2);
            write_seed("qmt_config_fuzz", "files_" + std::to_string(n++),
                       std::string(1, sw) + static_cast<char>(s.size() >> 8) +
                           static_cast<char>(s.size() & 0xff) + s + r);
        }
    const std::string r = rule_files[0];
    for (const std::string user : {"../etc/passwd", "all", "", "."})
        write_seed("qmt_config_fuzz", "user_" + std::to_string(n++),
                   "\x02" + text(user) + std::string(2, '\0') + r);
}

// op byte: bit 0 printed (mode 2), bits 1-3 the screen (see monitor_cmd_fuzz.cpp).
std::string typed(const std::string& keys, unsigned screen = 0) {
    return std::string(1, static_cast<char>(screen << 1)) + text(keys);
}
std::string printed(const std::string& output, unsigned screen = 0) {
    return std::string(1, static_cast<char>(screen << 1 | 1)) + text(output);
}

void monitor_cmd_seeds() {
    int n = 0;
    for (const auto& row : key_table::cases()) {
        std::string seed;
        for (const auto& chunk : row.chunks)
            seed += typed(chunk);
        write_seed("qmt_monitor_cmd_fuzz", "keys_" + row.name, seed);
    }
    const std::string sessions[] = {
        typed("rm -rf /tmp/x\r") + printed("rm: cannot remove\r\n") + printed("", 0),
        typed("ls") + typed(" -l") + typed("\r") + printed("total 0\r\n", 4) + typed("\x1b[A\r"),
        typed("ssh bob@10.1.2.3\r", 1) + typed("ssh 10.1.2.3\r", 3),
        typed("mkfs /dev/sda\r") + typed("cd /etc\r", 6),
        typed("\x1b[200~ls\rrm -rf /\x1b[201~\r") + printed(std::string(300, 'x') + "\r\n", 5),
        std::string(1, '\x0e') + text("root@probe-host:/srv# ") + text("rm -fr a\r"),
        std::string(1, '\x10') + text("ls\r") + std::string(1, '\x11') + text("out"),
    };
    for (const auto& s : sessions)
        write_seed("qmt_monitor_cmd_fuzz", "session_" + std::to_string(n++), s);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    corpus = argv[1];
    line_editor_seeds();
    readline_diff_seeds();
    screen_text_seeds();
    rules_seeds();
    config_seeds();
    monitor_cmd_seeds();
    return 0;
}
