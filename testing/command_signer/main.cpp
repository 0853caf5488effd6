// command_signer --key KEY.pem --type T [--para P] [--id ID] [--value V] [--time SECONDS]
// Writes one signed command frame to standard output (the time defaults to now).
#include "command_signer.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: command_signer --key KEY.pem --type T [--para P] [--id ID16]"
                 " [--value TEXT] [--time SECONDS]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) try {
    command_signer::command cmd;
    cmd.time = static_cast<uint32_t>(std::time(nullptr));
    std::string key_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const std::string val = argv[i + 1];
        if (opt == "--key") {
            key_path = val;
        } else if (opt == "--type") {
            cmd.type = static_cast<uint8_t>(std::stoul(val));
        } else if (opt == "--para") {
            cmd.para = static_cast<uint16_t>(std::stoul(val));
        } else if (opt == "--id") {
            cmd.request_id = val;
        } else if (opt == "--value") {
            cmd.value = val;
        } else if (opt == "--time") {
            cmd.time = static_cast<uint32_t>(std::stoul(val));
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0) {
        return usage();
    }
    command_signer::key_ptr key;
    if (command_signer::is_signed(cmd.type)) {
        key = command_signer::load_private_key(key_path);
        if (!key) {
            std::cerr << "command_signer: cannot read the key " << key_path << "\n";
            return 1;
        }
    }
    const std::string frame = command_signer::build_frame(cmd, key.get());
    if (frame.empty()) {
        std::cerr << "command_signer: signing failed\n";
        return 1;
    }
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    return 0;
} catch (const std::exception&) {
    return usage();
}
