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

// How long one host query or service-script call may take before it is given up.
inline constexpr int command_wait_ms = 30000;

} // namespace manager_paths
