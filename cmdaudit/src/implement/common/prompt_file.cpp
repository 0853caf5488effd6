// The prompt file lies in /tmp, where any user can plant a link, a FIFO or a file of their own at
// its name before the session program writes it: it is opened without following links and
// without blocking, and trusted only when it is a regular file of root or of the session's real
// user that others cannot write.
#include "planted_file.h"
#include "qmt_common.h"
#include "qmt_paths.h"
#include "vesk_log.h"

#include <unistd.h>

#include <cstring>

std::string get_prompt_hostname_user() {
    const std::string path =
        qmt_paths::prompt_file_prefix + get_pts_num() + qmt_paths::prompt_file_suffix;
    const planted_file f =
        read_planted_file(path, {0, ::getuid()}, qmt_paths::prompt_file_max_bytes);
    if (f.failed_call)
        vlog_error("%s(%s) error:%s\n", f.failed_call, log_safe(path).c_str(),
                   std::strerror(f.error));
    else if (f.distrusted)
        vlog_error("prompt file %s not read: %s\n", log_safe(path).c_str(), f.distrusted);
    if (!f.read)
        return "";
    const size_t lf = f.text.find('\n');
    if (lf != std::string::npos)
        return f.text.substr(0, lf);
    // A first line longer than the bound is no prompt.
    if (f.size > static_cast<off_t>(qmt_paths::prompt_file_max_bytes)) {
        vlog_error("prompt file %s not read: first line longer than %u bytes\n",
                   log_safe(path).c_str(), qmt_paths::prompt_file_max_bytes);
        return "";
    }
    return f.text;
}
