// Fuzz entry over the command-frame reassembly of a receiver: the first byte is a count of cuts,
// that many bytes give the lengths of the first pieces, and the rest is the byte stream of one
// connection. The stream fed whole and fed in the pieces must give the same frames and leave the
// same partial frame, before and after that partial frame is given up; every frame starts with
// the head byte and is as long as its length field says.
#include "device_frame.h"
#include "fuzz_support.h"
#include "service_agent.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

void append(std::vector<std::string>& to, const std::vector<std::string>& frames) {
    to.insert(to.end(), frames.begin(), frames.end());
}

void check_frame(const std::string& frame) {
    if (frame.size() < device_frame::payload_at ||
        static_cast<uint8_t>(frame[0]) != device_frame::head ||
        frame.size() != device_frame::read_u32(frame, device_frame::length_at) +
                            uint64_t{device_frame::overhead} ||
        frame.size() > command_reassembler::max_frame) {
        agent_fuzz_fail("a frame that its head does not describe");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent_fuzz_set_up();
    fuzz_input in(data, size);
    std::vector<size_t> cuts(in.byte());
    for (auto& cut : cuts) {
        cut = in.byte();
    }
    const std::string stream = in.rest();
    const int64_t later = command_reassembler::stale_ms;

    command_reassembler whole;
    std::vector<std::string> whole_frames = whole.feed(stream, 0);
    const size_t whole_pending = whole.pending();
    append(whole_frames, whole.expire(later));

    command_reassembler pieces;
    std::vector<std::string> piece_frames;
    std::string_view rest(stream);
    for (const size_t cut : cuts) {
        const size_t n = cut < rest.size() ? cut : rest.size();
        append(piece_frames, pieces.feed(rest.substr(0, n), 0));
        rest.remove_prefix(n);
    }
    append(piece_frames, pieces.feed(rest, 0));
    if (pieces.pending() != whole_pending) {
        agent_fuzz_fail("the cut stream leaves another partial frame");
    }
    append(piece_frames, pieces.expire(later));
    if (piece_frames != whole_frames || pieces.pending() != whole.pending()) {
        agent_fuzz_fail("the cut stream gives other frames");
    }
    for (const auto& frame : whole_frames) {
        check_frame(frame);
    }
    return 0;
}
