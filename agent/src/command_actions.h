// The actions of the device commands that passed their checks, and what they need: view and set
// one configuration value, the baseline check, network down, the vulnerability-scan answer,
// version management through the local version-check service, the feature-data update.
// Everything here runs on the SERVICE_AGENT thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace command_actions {

// The local version-check service.
inline constexpr const char* version_address = "127.0.0.1";
inline constexpr uint16_t version_port = 8125;
inline constexpr int version_wait_seconds = 30;
inline constexpr size_t version_read_max = 256;
inline constexpr int result_file_attempts = 10;
inline constexpr long result_file_max = 1048576;

} // namespace command_actions

// View: the key's value, list items one per line, converted to UTF-8 where the host's code set
// differs; "" when the key has no line.
std::string do_check_config(uint16_t para);
// Set: stores the value (converted to the host's code set, items joined by ';') into the lines
// of the key and reloads the configuration. False when nothing was stored: the key has no line,
// no plain copy could be made, or the stored file did not take the new value.
bool do_set_config(uint16_t para, std::string value);

// True for a non-empty host name of letters, digits, '.', '_' and '-' only.
bool checked_host_name(const std::string& name);
// The md5 sum of a file as 32 lower-case hex digits, or "" when it cannot be read.
std::string file_md5(const std::string& path);
// Whether the baseline script's md5 sum equals the first line of the reference file.
bool baseline_check();
// The report of a baseline run made now, its lines joined without line ends; "" when there is
// none (a check failed, the script hung, or it wrote nothing).
std::string do_baseline_check();

void do_net_down();
std::string do_vulnerability_scan();

// Parameters 1 and 3: the service's answer; 2: the result file named by the request id. The
// count is above 0 when there is a result.
int do_version_manage(uint16_t para, const std::string& request, const std::string& flag,
                      std::string& result);
int ver_con(uint16_t para, const std::string& request, const std::string& flag,
            std::string& result);
void do_feadata_update(uint16_t para, const std::string& set_content);

void string_replace(std::string& text, char from, char to);

// Cuts a result text so that the request id and it fit in one reply frame (logged at ERROR).
void fit_result(std::string& result, size_t flag_len);
