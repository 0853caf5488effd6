// The fixed places the tool works with.
#pragma once

namespace manager_paths {

inline constexpr char plugin_dir[] = "/usr/share/nqx/my_lib/manager/plugins";
inline constexpr char agent_log[] = "/var/log/vesk_nqx.log";
inline constexpr char service_script[] = "/etc/init.d/vesk_nqxd";
inline constexpr char default_copy_dir[] = "/tmp/";
inline constexpr char style_sheet[] = ":/Image/stylesheet.qss";
inline constexpr char window_icon[] = ":/Image/manage.png";
inline constexpr char switch_description[] = ":/Image/switch_info.txt";

// The agent's stored configuration and the scripts that decrypt it into a plain copy and encrypt
// that copy back; the tool's plain copy lives in a private temporary folder under this name.
inline constexpr char stored_config[] = "/usr/share/nqx/vesk_config.en";
inline constexpr char decrypt_script[] = "/usr/share/nqx/de.sh";
inline constexpr char encrypt_script[] = "/usr/share/nqx/en.sh";
inline constexpr char plain_copy_name[] = "qt_vesk_config";

// How long one host query or service-script call may take before it is given up.
inline constexpr int command_wait_ms = 30000;

} // namespace manager_paths
