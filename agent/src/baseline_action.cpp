// The baseline action: the reference-checked script run into a report the agent made itself.
#include "command_actions.h"

#include "command_runner.h"
#include "common.h"
#include "config_file.h"
#include "own_file.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace command_actions;

bool checked_host_name(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789._-") == std::string::npos;
}

std::string file_md5(const std::string& path) {
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return "";
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return "";
    }
    std::string text;
    if (!read_to_end(fd.get(), text) ||
        EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1) {
        return "";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
        return "";
    }
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += string_format("%02x", digest[i]);
    }
    return hex;
}

bool baseline_check() {
    vlog_debug("start baseline_check\n");
    const std::string sum = file_md5(vesk_paths::baseline_script);
    const std::string reference = get_file_line(vesk_paths::baseline_md5);
    const bool same = !sum.empty() && sum == reference;
    if (!same) {
        vlog_error("baseline md5 check fail!\n");
    }
    vlog_debug("end baseline_check\n");
    return same;
}

std::string do_baseline_check() {
    vlog_debug("start do_baseline_check\n");
    const std::string address_text = get_dst_line(vesk_paths::plain_config, "SERVERIP=");
    char host[32] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string address = ipv4_checked(address_text);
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
        const unique_fd fd = create_own_file(path, O_RDWR);
        if (!fd) {
            vlog_error("baseline: cannot create %s(%s)\n", path.c_str(), std::strerror(errno));
        } else {
            const run_result r =
                vesk_run({"/bin/sh", vesk_paths::baseline_script, address, "0", name},
                         vesk_paths::script_output_log, script_bounds::baseline_script, true);
            // A run killed at its bound (logged by the runner) leaves no report to send.
            if (r.status != run_timed_out && !read_from_start(fd.get(), report)) {
                vlog_error("baseline: cannot read %s(%s)\n", path.c_str(), std::strerror(errno));
            }
        }
    }
    std::string joined;
    for (char c : report) {
        if (c != '\n') {
            joined += c;
        }
    }
    vlog_debug("end do_baseline_check\n");
    return joined;
}
