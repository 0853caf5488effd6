#include "command_actions.h"

#include "command_runner.h"
#include "common.h"
#include "config_file.h"
#include "device_frame.h"
#include "excutor.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

using namespace command_actions;

namespace {

// The first line of a file without its line end; "" when it cannot be read.
std::string first_line(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string hex_bytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += string_format("%02x ", c);
    return out;
}

// The value of the first line of `key` in the stored configuration; false when it has none.
bool stored_value(const std::string& key, std::string& value) {
    std::vector<std::string> lines;
    read_plain_config(vesk_paths::plain_config, lines);
    for (const auto& line : lines) {
        if (line.compare(0, key.size(), key) == 0) {
            value = line.substr(key.size());
            return true;
        }
    }
    return false;
}

// Reads a descriptor from its start to its end.
std::string read_from_start(int fd) {
    std::string text;
    char buf[65536];
    for (off_t off = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buf, static_cast<size_t>(n));
        off += n;
    }
}

// Creates a file exclusively (after removing an old entry) for a script to fill; -1 on failure.
int create_fresh(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A request id that can name a file of the result directory and nothing else.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

void string_replace(std::string& text, char from, char to) {
    vlog_debug("start string_replace\n");
    for (char& c : text)
        if (c == from)
            c = to;
    vlog_debug("end string_replace\n");
}

void fit_result(std::string& result, size_t flag_len) {
    const size_t room =
        device_frame::max_payload > flag_len ? device_frame::max_payload - flag_len : 0;
    if (result.size() <= room)
        return;
    vlog_error("result of %zu bytes is longer than one reply can carry, cut to %zu\n",
               result.size(), room);
    result.resize(room);
}

// ---- view and set ----

std::string do_check_config(uint16_t para) {
    vlog_debug("start do_check_config\n");
    std::string value = get_dst_line(vesk_paths::plain_config, field[para]);
    const std::string coding = get_coding(value);
    const std::string sys_code = get_local_code();
    if (sys_code != "UTF-8" && !sys_code.empty() && coding != "ASCII") {
        const std::string converted = try_coding_conversion(value, "UTF-8", sys_code);
        if (!converted.empty())
            value = converted;
        else
            vlog_info("the check_buf can not conversion\n");
    } else {
        vlog_info("should not conversion or get sys_code err\n");
    }
    string_replace(value, ';', '\n');
    vlog_debug("end do_check_config\n");
    return value;
}

bool do_set_config(uint16_t para, std::string value) {
    vlog_debug("start do_set_config\n");
    const std::string coding = get_coding(value);
    const std::string sys_code = get_local_code();
    if (coding != sys_code && coding != "UNKOWN" && coding != "ASCII" && !sys_code.empty()) {
        const std::string converted = try_coding_conversion(value, sys_code, coding);
        if (!converted.empty())
            value = converted;
        else
            vlog_info("the set_buf can not conversion\n");
    } else {
        vlog_info("should not conversion or set_code UNKOWN\n");
    }
    string_replace(value, '\n', ';');
    const std::string key = field[para];
    std::string before;
    bool stored = false;
    // A key without a line is not added, and the stored file is then left as it is.
    if (!stored_value(key, before)) {
        vlog_error("set configuration: no line for %s, nothing stored\n", key.c_str());
    } else {
        set_dst_line(vesk_paths::plain_config, key, value);
        std::string expected = value;
        if (global_cfg::Instance()->set_0_end_of_str() == "yes")
            expected = expected.substr(0, expected.find('\0'));
        std::string after;
        stored = stored_value(key, after) && after == expected;
        if (!stored)
            vlog_error("set configuration: %s was not stored\n", key.c_str());
    }
    if (stored)
        vlog_notice("******Complete the setup configuration command,options=%s\tset_content=%s"
                    "******\n",
                    key.c_str(), value.c_str());
    global_cfg::Instance()->reload_config();
    vlog_debug("end do_set_config\n");
    return stored;
}

// ---- baseline ----

std::string checked_address(const std::string& text) {
    in_addr parsed{};
    char back[INET_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1 ||
        ::inet_ntop(AF_INET, &parsed, back, sizeof back) == nullptr)
        return "";
    return back;
}

bool checked_host_name(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789._-") == std::string::npos;
}

std::string file_md5(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    const fd_closer closer{fd};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return "";
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "";
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) != 1)
            return "";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
        return "";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i)
        hex += string_format("%02x", digest[i]);
    return hex;
}

bool baseline_check() {
    vlog_debug("start baseline_check\n");
    const std::string sum = file_md5(vesk_paths::baseline_script);
    const std::string reference = first_line(vesk_paths::baseline_md5);
    const bool same = !sum.empty() && sum == reference;
    if (!same)
        vlog_error("baseline md5 check fail!\n");
    vlog_debug("end baseline_check\n");
    return same;
}

std::string do_baseline_check() {
    vlog_debug("start do_baseline_check\n");
    const std::string address_text = get_dst_line(vesk_paths::plain_config, "SERVERIP=");
    char host[32] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string address = checked_address(address_text);
    const std::string host_name = host;
    std::string report;
    if (address.empty()) {
        vlog_error("baseline: SERVERIP(%s) is not an IPv4 address\n", address_text.c_str());
    } else if (!checked_host_name(host_name)) {
        vlog_error("baseline: the host name(%s) cannot name a report\n", host_name.c_str());
    } else if (baseline_check()) {
        char cwd[128] = {};
        const std::string name = address + "_" + host_name + ".xml";
        const std::string path =
            (::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".")) + "/" +
            name;
        // The agent makes the report itself before the run: what it holds afterwards was
        // written by this run, never left over from an earlier one.
        const int fd = create_fresh(path);
        const fd_closer closer{fd};
        if (fd < 0) {
            vlog_error("baseline: cannot create %s(%s)\n", path.c_str(), std::strerror(errno));
        } else {
            const run_result r =
                vesk_run({"/bin/sh", vesk_paths::baseline_script, address, "0", name},
                         vesk_paths::script_output_log, baseline_timeout_seconds, true);
            if (r.status == run_timed_out)
                vlog_error("baseline: the script did not end within %d s\n",
                           baseline_timeout_seconds);
            else
                report = read_from_start(fd);
        }
    }
    std::string joined;
    for (char c : report)
        if (c != '\n')
            joined += c;
    vlog_debug("end do_baseline_check\n");
    return joined;
}

// ---- network down ----

void do_net_down() {
    vlog_debug("start do_net_down\n");
    const run_result r = vesk_run({"/bin/sh", vesk_paths::net_down_script, "down"},
                                  vesk_paths::script_output_log, net_down_timeout_seconds, true);
    if (r.status == -1)
        vlog_notice("********do network down failed!!!*********\n");
    else
        vlog_notice("**********Complete network down successful!!!***********\n");
    vlog_debug("end do_net_down\n");
}

std::string do_vulnerability_scan() {
    vlog_debug("start vulnerability scan\n");
    vlog_debug("end vulnerability scan\n");
    return "vulnerability scan!";
}

void do_feadata_update(uint16_t, const std::string&) {
    vlog_debug("start feature data update\n");
    vlog_debug("feature data update\n");
}

// ---- version management ----

namespace {

// One read of the service's answer, after waiting for it up to version_wait_seconds.
int read_answer(int fd, std::string& result) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, version_wait_seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return 0;
    char buf[version_read_max];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    result.assign(buf, static_cast<size_t>(n));
    return static_cast<int>(n);
}

// The result file named by the request id, looked for once a second.
int read_result_file(const std::string& flag, std::string& result) {
    if (plain_file_name(flag)) {
        const std::string path = std::string(vesk_paths::version_result_dir) + flag;
        vlog_info("The quorvex file is (%s).\n", path.c_str());
        for (int attempt = 0; attempt < result_file_attempts; ++attempt) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                result = get_file_n_bytes(path, std::min<long>(st.st_size, result_file_max));
                return static_cast<int>(result.size());
            }
            if (attempt + 1 < result_file_attempts)
                ::sleep(1);
        }
    }
    vlog_error("dont find res file\n");
    return 0;
}

} // namespace

int ver_con(uint16_t para, const std::string& request, const std::string& flag,
            std::string& result) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        vlog_error("quorvex socket error");
        return 0;
    }
    const fd_closer closer{fd};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(version_port);
    ::inet_pton(AF_INET, version_address, &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        vlog_error("connect quorvex error");
        return 0;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    int count = 0;
    if (para == 1 || para == 3)
        count = read_answer(fd, result);
    else if (para == 2)
        count = read_result_file(flag, result);
    vlog_info("version check len:%d\tres:%s\n", count, hex_bytes(result).c_str());
    return count;
}

int do_version_manage(uint16_t para, const std::string& request, const std::string& flag,
                      std::string& result) {
    vlog_debug("start version manage\n");
    int count = -1;
    if (para == 1 || para == 2 || para == 3) {
        result.clear();
        count = ver_con(para, request, flag, result);
        if (count <= 0)
            result.clear();
    }
    vlog_info("The quorvex result len is (%d).\n", count);
    vlog_debug("end version manage\n");
    return count;
}

// ---- execution and the reply ----

int excutor::do_execute() {
    resulte.sock_index = command.index;
    resulte.type = command.type;
    resulte.para = command.para;
    resulte.flag = command.flag;
    resulte.resulte_buf.clear();
    int code = command.ret;
    if (code == result_code::ok) {
        vlog_info("start execute cmd!!!\n");
        vlog_notice("start execute cmd!!!\n");
        std::string& text = resulte.resulte_buf;
        switch (command.type) {
        case command_type::view_config:
            text = do_check_config(command.para);
            fit_result(text, resulte.flag.size());
            if (text.empty())
                vlog_notice("******view configuration error!!!because the configuartion is "
                            "empty!*****\n");
            else
                vlog_notice("*******Complete view configuration command successful!!!,"
                            "result=%s********\n",
                            text.c_str());
            break;
        case command_type::set_config:
            if (!do_set_config(command.para, command.set_content))
                code = result_code::no_result;
            break;
        case command_type::baseline:
            text = do_baseline_check();
            fit_result(text, resulte.flag.size());
            if (text.empty()) {
                vlog_error("execute:do_baseline_check error\n");
                vlog_notice(
                    "*******Complete baseline verification failed(result is empty)!!!*******\n");
                code = result_code::no_result;
            } else {
                vlog_notice(
                    "*******Complete baseline verification successful!!!,result=%s*******\n",
                    text.c_str());
            }
            break;
        case command_type::net_down:
            do_net_down();
            break;
        case command_type::vulnerability_scan:
            text = do_vulnerability_scan();
            vlog_notice("**********Complete vulnerability scan successful!!!,result=%s\n"
                        "*********",
                        text.c_str());
            break;
        case command_type::version_manage: {
            std::string result;
            if (do_version_manage(command.para, command.set_content, command.flag, result) > 0) {
                text = result;
                fit_result(text, resulte.flag.size());
                vlog_notice("**********Complete version verification successful!!!,result=%s\n"
                            "********",
                            text.c_str());
            } else {
                vlog_error("execute:do_version_manage\n");
                code = result_code::no_result;
            }
            break;
        }
        case command_type::feadata_update:
            do_feadata_update(command.para, command.set_content);
            vlog_notice("***********Complete value update successful!!!*********\n");
            break;
        default:
            break;
        }
    }
    if (code != result_code::ok) {
        vlog_info("exe cmd error!!!\n");
        vlog_notice("*************exe cmd error!!!**************\n");
    } else {
        vlog_info("exe cmd success!!!\n");
        vlog_notice("*************exe cmd success!!!**************\n");
    }
    resulte.ret = static_cast<uint16_t>(code);
    return code;
}

int excutor::send_results() {
    vlog_info("start send_results to msg queue\n");
    dst_msg reply;
    reply.type = resulte.type;
    reply.ret = resulte.ret;
    reply.sock_index = resulte.sock_index;
    reply.buf = resulte.flag + resulte.resulte_buf;
    reply.len = static_cast<uint32_t>(reply.buf.size());
    // A network-down command that passed its checks is never answered.
    if (!(resulte.type == command_type::net_down && resulte.ret == result_code::ok))
        msg_queue::instance()->dest_push(reply);
    command.set_content.clear();
    resulte.resulte_buf.clear();
    vlog_info("send_results to msg queue success\n");
    return 0;
}
